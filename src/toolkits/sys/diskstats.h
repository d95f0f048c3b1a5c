// Reader of /proc/diskstats: the kernel's cumulative counters of each block device.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace agent::sys {

// One device line of one sample. Fields are columns 1 to 14 of the line; later columns are not
// kept. `TS` is the moment of the sample, the same for every line of it.
struct DiskStats {
  int64_t Major = 0;
  int64_t Minor = 0;
  std::string Device;
  uint64_t ReadRequests = 0;
  uint64_t ReadMerged = 0;
  uint64_t ReadSectors = 0;
  uint64_t MsecRead = 0;
  uint64_t WriteRequests = 0;
  uint64_t WriteMerged = 0;
  uint64_t WriteSectors = 0;
  uint64_t MsecWrite = 0;
  uint64_t IosInProgress = 0;
  uint64_t MsecTotal = 0;
  uint64_t MsecWeightedTotal = 0;
  std::chrono::system_clock::time_point TS;
};

// Whether a line of `wordCount` words fits the format of the kernel `release` (for example
// "5.10.0-21-amd64"): 14 words up to 4.17, 18 words from 4.18 to 5.4, 20 words from 5.5 on.
// A release that does not parse, or a count that does not fit, is logged at ERROR level and
// gives false.
bool CheckKernelRelease(const std::string& release, size_t wordCount);

// Parses the text of /proc/diskstats. Lines with fewer than four words, lines of devices never
// read from (reads completed "0") and lines whose word count does not fit `release` are skipped.
// A number that does not parse fails the whole sample. Every record gets `now` as its TS.
common::Result<std::vector<DiskStats>> ParseDiskStats(std::string_view text,
                                                      const std::string& release,
                                                      std::chrono::system_clock::time_point now);

// Reads <root>/proc/diskstats; fails with "/proc/diskstats not exists" when the file is absent.
common::Result<std::vector<DiskStats>> ListDiskStats(const std::string& release,
                                                     std::chrono::system_clock::time_point now,
                                                     const std::filesystem::path& root = "/");

}  // namespace agent::sys
