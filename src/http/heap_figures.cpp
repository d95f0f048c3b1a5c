/*
 * Builds the plain-text answer of the heap route from two sources: malloc's mallinfo2 counters,
 * one per line, and the memory lines of a /proc status text. HeapFiguresText reads the status file
 * whole and hands its text to StatusMemoryLines, which keeps only the matching lines and rewrites
 * each with single spaces. When the read fails, the read's own description takes the place of
 * those lines, so the answer is still sent.
 */
#include "http/heap_figures.h"

#include <malloc.h>

#include <fmt/format.h>

#include "common/file.h"
#include "common/split.h"

namespace agent::http {
namespace {

// Matching is by prefix, so "VmRSS", "VmPeak" and "RssAnon" all pass, while "Threads" must match
// exactly.
bool memoryLine(std::string_view name) {
  return name.starts_with("Vm") || name.starts_with("Rss") || name == "Threads";
}

std::string mallocLines() {
  const struct mallinfo2 m = ::mallinfo2();
  return fmt::format(
      "arena: {} (bytes from the system for the main arena)\n"
      "ordblks: {} (free chunks)\n"
      "hblks: {} (chunks mapped on their own)\n"
      "hblkhd: {} (bytes in chunks mapped on their own)\n"
      "uordblks: {} (bytes in use)\n"
      "fordblks: {} (bytes free)\n"
      "keepcost: {} (releasable bytes at the top of the heap)\n",
      m.arena, m.ordblks, m.hblks, m.hblkhd, m.uordblks, m.fordblks, m.keepcost);
}

}  // namespace

std::string StatusMemoryLines(std::string_view statusText) {
  std::string lines;
  common::ForEachLine(statusText, [&lines](std::string_view line) {
    const size_t colon = line.find(':');
    // A line without a colon is skipped, as is any name the filter rejects.
    if (colon == std::string_view::npos || !memoryLine(line.substr(0, colon))) return;
    lines.append(line.substr(0, colon)).append(":");
    // Splitting on whitespace and rejoining with single spaces turns "VmRSS:\t   1234 kB" into
    // "VmRSS: 1234 kB".
    for (std::string_view word : common::SplitFields(line.substr(colon + 1))) {
      lines.append(" ").append(word);
    }
    lines.append("\n");
  });
  return lines;
}

std::string HeapFiguresText(const std::filesystem::path& statusFile) {
  std::string text = "heap figures of the agent process (a summary, not an allocation profile)\n";
  text += "\nmalloc (mallinfo2):\n" + mallocLines();
  text += "\n" + statusFile.string() + ":\n";
  const common::FileRead status = common::ReadWholeFile(statusFile);
  text += status.ok() ? StatusMemoryLines(status.text) : status.Describe(statusFile) + "\n";
  return text;
}

}  // namespace agent::http
