/*
 * Runs `top` through the given runner, keeps up to kTopProcesses process lines from the start of
 * its output with ParseTopLines, then builds a TopUsage per line with usageOf. That step reads the
 * descriptor count and, for names cut short, the name from the status file below `root`. Lines
 * that fail to parse are logged and dropped without failing the run.
 */
#include "toolkits/sys/top.h"

#include <dirent.h>
#include <fmt/format.h>

#include <optional>

#include "common/split.h"
#include "log/log.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

// Logs the fixed parse-error text with the offending word and passes the result on, so callers
// only test for nullopt.
std::optional<double> parseLogged(std::string_view word) {
  std::optional<double> value = ParseDouble(word);
  if (!value) {
    log::ERRORF("[sys][top] strconv.ParseFloat failed: strconv.ParseFloat: parsing \"{}\": "
                "invalid syntax",
                word);
  }
  return value;
}

// One taken line as an entry, or nothing when it is dropped (logged).
std::optional<TopUsage> usageOf(const std::vector<std::string>& fields,
                                const std::filesystem::path& root) {
  // The PID names a directory below: it must be a plain number first.
  const std::optional<uint64_t> pid = ParseUint64(fields[0]);
  // A PID that is not a number or exceeds 32 bits is rejected before any directory is read.
  if (!pid || *pid > UINT32_MAX) {
    parseLogged(fields[0]);
    return std::nullopt;
  }
  TopUsage usage;
  usage.Pid = static_cast<uint32_t>(*pid);
  // The descriptor count is read before %CPU and %MEM are parsed, so a line dropped below has
  // still listed its fd directory.
  usage.File = static_cast<double>(CountFdEntries(root, usage.Pid));
  // fields[8] and fields[9] are %CPU and %MEM; the first that fails to parse drops the whole line.
  for (auto [word, into] : {std::pair{std::string_view(fields[8]), &usage.Cpu},
                            std::pair{std::string_view(fields[9]), &usage.Mem}}) {
    const std::optional<double> value = parseLogged(word);
    if (!value) return std::nullopt;
    *into = *value;
  }
  usage.User = fields[1];
  usage.Process = postProcessName(usage.Pid, fields[11], root);
  return usage;
}

}  // namespace

std::vector<std::vector<std::string>> ParseTopLines(std::string_view output) {
  std::vector<std::vector<std::string>> taken;
  bool header = false;
  size_t lines = 0;
  common::ForEachLine(output, [&](std::string_view line) {
    if (++lines > kTopLines) return;
    if (!header) {
      header = line.find("PID USER") != std::string_view::npos;
      return;
    }
    if (taken.size() >= kTopProcesses) return;
    const std::vector<std::string_view> words = common::SplitFields(line);
    // Skips short lines and `top`'s own line; fields past the twelfth, such as further words of a
    // command, are kept.
    if (words.size() < 12 || words[11] == "top") return;
    taken.emplace_back(words.begin(), words.end());
  });
  return taken;
}

int64_t CountFdEntries(const std::filesystem::path& root, uint32_t pid) {
  const std::string dir = UnderRoot(root, fmt::format("/proc/{}/fd", pid)).string();
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  int64_t entries = 0;
  while (::readdir(listing) != nullptr) ++entries;
  ::closedir(listing);
  return entries;
}

std::string ParseStatusName(std::string_view status) {
  std::string name;
  common::ForEachLine(status, [&name](std::string_view line) {
    if (line.find("Name:") == std::string_view::npos) return;
    // awk's default fields: runs of spaces and tabs only (a name may hold other white space).
    constexpr std::string_view kBlanks = " \t";
    // For "Name:\tjava", first is 0, gap 5 and second 6, taking "java"; a line with a single word
    // has no second word and adds nothing.
    const size_t first = line.find_first_not_of(kBlanks);
    const size_t gap = line.find_first_of(kBlanks, first);
    const size_t second = line.find_first_not_of(kBlanks, gap);
    if (second == std::string_view::npos) return;
    // Matching lines are appended with no separator between them.
    name += line.substr(second, line.find_first_of(kBlanks, second) - second);
  });
  return name;
}

std::string postProcessName(uint32_t pid, const std::string& name,
                            const std::filesystem::path& root) {
  // Only a name ending in '+' costs a read of the status file.
  if (!name.ends_with('+')) return name;
  const common::Result<std::string> status =
      ReadWholeFile(UnderRoot(root, fmt::format("/proc/{}/status", pid)));
  if (!status.ok()) return name;
  std::string full = ParseStatusName(*status);
  return full.empty() ? name : full;
}

common::Result<std::vector<TopUsage>> Top(const ShellRunner& run,
                                          const std::filesystem::path& root) {
  ShellRun top = run(kTopCommand);
  // The time-out is only logged here; the runner's status alone decides whether the output is
  // used.
  if (top.timedOut) log::ERRORF("[sys][Top] exec cmd:{} timeout, killed", kTopCommand);
  if (!top.status.ok()) {
    log::ERRORF("[sys][Top] exec cmd:{} failed, error:{}", kTopCommand, top.status.message());
    return top.status;
  }
  std::vector<TopUsage> usages;
  for (const std::vector<std::string>& fields : ParseTopLines(top.output)) {
    // Dropped lines leave no entry, so fewer than kTopProcesses may be returned.
    if (std::optional<TopUsage> usage = usageOf(fields, root)) usages.push_back(std::move(*usage));
  }
  return usages;
}

}  // namespace agent::sys
