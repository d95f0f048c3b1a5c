/*
 * Joins host paths under a root, reads files whole (a kept descriptor tried first), parses
 * unsigned and floating-point words strictly and trims white space. Callers read a text, split it,
 * then parse each word with these helpers.
 */
#include "toolkits/sys/proc_text.h"

#include <charconv>
#include <utility>

#include "common/file.h"
#include "common/split.h"
#include "toolkits/sys/kept_proc_file.h"

namespace agent::sys {

// Leading slashes are stripped because path's operator/ with an absolute right side discards the
// left side: "/proc/stat" under "/fixture" must give "/fixture/proc/stat", not "/proc/stat".
std::filesystem::path UnderRoot(const std::filesystem::path& root, std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return root / relative;
}

common::Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  // Text from a kept descriptor wins; only when ReadKeptProcFile yields nothing is the file opened
  // by path.
  if (std::optional<std::string> kept = ReadKeptProcFile(path)) return std::move(*kept);
  common::FileRead read = common::ReadWholeFile(path);
  if (!read.ok()) return common::Failure(read.Describe(path));
  return std::move(read.text);
}

std::optional<uint64_t> ParseUint64(std::string_view word) {
  uint64_t value = 0;
  // Signs are refused before parsing, so "+5" and "-5" both give nullopt.
  if (word.empty() || word.front() == '-' || word.front() == '+') return std::nullopt;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The end check turns partial parses into failures: "12kB" stops at 'k' and gives nullopt, as
  // does a value beyond uint64.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseDouble(std::string_view word) {
  // from_chars takes no leading '+', so one is removed by hand; "+-1" is then refused rather than
  // read as -1.
  if (!word.empty() && word.front() == '+') {
    word.remove_prefix(1);
    if (!word.empty() && word.front() == '-') return std::nullopt;
  }
  if (word.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && common::IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && common::IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace agent::sys
