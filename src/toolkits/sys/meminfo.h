// Reader of /proc/meminfo: the memory and swap figures, in kibibytes exactly as the kernel states
// them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/status.h"

namespace agent::sys {

// Every field is 0 unless its line was found. SwapUsed = SwapTotal - SwapFree, and 0
// when SwapFree exceeds SwapTotal.
struct Mem {
  uint64_t Buffers = 0;
  uint64_t Cached = 0;
  uint64_t MemTotal = 0;
  uint64_t MemFree = 0;
  uint64_t MemAvailable = 0;
  uint64_t SwapTotal = 0;
  uint64_t SwapUsed = 0;
  uint64_t SwapFree = 0;
};

// The /proc/meminfo keys read by MemInfo, trailing colon included ("MemTotal:", ...).
const std::set<std::string, std::less<>>& WANT();

// Parses meminfo text. A line counts only when its key is wanted and it has exactly three words
// (key, unsigned decimal number, unit); any other line is skipped.
Mem ParseMemInfo(std::string_view text);

// Reads and parses <root>/proc/meminfo; fails when it cannot be read.
common::Result<Mem> MemInfo(const std::filesystem::path& root = "/");

}  // namespace agent::sys
