// Small text helpers shared by the host readers of this module: reading a pseudo-file whole under
// a filesystem root and strict number parsing. Lines and words are split with common/split.h.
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

// Reads the whole file (common::ReadWholeFile; the host files of kept_proc_file.h through their
// kept descriptors). A failure carries the system's text, prefixed with the failed call and the
// path.
common::Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// Whole-word unsigned decimal: digits only, no sign, no space, no overflow.
std::optional<uint64_t> ParseUint64(std::string_view word);

// Whole-word floating-point number in decimal notation (optional sign, fraction and exponent).
std::optional<double> ParseDouble(std::string_view word);

// `text` without leading and trailing white space (common::IsSpace).
std::string_view TrimSpace(std::string_view text);

}  // namespace agent::sys
