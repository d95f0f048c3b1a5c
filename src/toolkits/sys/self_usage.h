// The agent's measurements of its own process, read from <root>/proc/self/... and the boot time
// in <root>/proc/stat (root "/" in production, a fixture tree in tests). Clock ticks and the page
// size come from sysconf. Every failure carries the failed step's text; nothing is logged here.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/status.h"
#include "toolkits/sys/self_stat.h"

namespace agent::sys {

// /proc/self/stat with the boot time and the clock-tick rate needed to read it.
struct SelfStat {
  PidStat stat;
  int64_t bootTime = 0;     // Unix seconds
  long ticksPerSecond = 0;  // > 0
};
common::Result<SelfStat> ReadSelfStat(const std::filesystem::path& root = "/");

// Resident memory in bytes (/proc/self/statm times the page size).
common::Result<uint64_t> ResidentBytes(const std::filesystem::path& root = "/");

// Resident memory in whole MiB (bytes shifted right by 20).
common::Result<int32_t> GetMemUsage(const std::filesystem::path& root = "/");

// Resident memory of the process `pid` in whole MiB, from <root>/proc/<pid>/statm (another
// process of the host, such as the updater).
common::Result<int32_t> GetPidMemUsage(int32_t pid, const std::filesystem::path& root = "/");

// Average CPU use since the process started, in percent with two decimals (CpuPercent), at the
// wall time `now`.
common::Result<double> GetCPUPercent(std::chrono::system_clock::time_point now,
                                     const std::filesystem::path& root = "/");

// The process start in whole seconds (milliseconds dropped), as RFC 3339 text in local time
// with the local offset, for example "2024-03-05T17:30:00+08:00".
common::Result<std::string> GetCreateTime(const std::filesystem::path& root = "/");

// Number of entries of <root>/proc/self/task: the threads of the process.
common::Result<int64_t> CountSelfTasks(const std::filesystem::path& root = "/");

// Number of entries of <root>/proc/self/fd: the open file descriptors (the listing's own one
// included).
common::Result<int64_t> CountOpenFds(const std::filesystem::path& root = "/");

// The soft limit of open file descriptors from <root>/proc/self/limits.
common::Result<uint64_t> MaxOpenFds(const std::filesystem::path& root = "/");

}  // namespace agent::sys
