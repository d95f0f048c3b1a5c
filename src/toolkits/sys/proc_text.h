// Small text helpers shared by the host readers of this module: reading a pseudo-file whole under
// a filesystem root, splitting lines into words, and strict number parsing.
//
// Pseudo-files under /proc report a size of 0, so files are read until end of input rather than
// by their stated size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace agent::sys {

// <root>/<relative>; `relative` is an absolute host path such as "/proc/stat".
std::filesystem::path UnderRoot(const std::filesystem::path& root, std::string_view relative);

// Reads the whole file. A failure carries the system's text, prefixed with the path.
common::Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// Words of `line` split at runs of white space (space, tab, CR, LF, VT, FF); no empty words.
// The views point into `line`.
std::vector<std::string_view> SplitFields(std::string_view line);

// Calls fn(line) for each line of `text` (split at '\n', the last line may lack it).
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    fn(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Whole-word unsigned decimal: digits only, no sign, no space, no overflow.
std::optional<uint64_t> ParseUint64(std::string_view word);

// Whole-word floating-point number in decimal notation (optional sign, fraction and exponent).
std::optional<double> ParseDouble(std::string_view word);

// `text` without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

}  // namespace agent::sys
