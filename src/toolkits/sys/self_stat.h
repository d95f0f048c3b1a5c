// Parsers of the kernel's records of one process, for the agent's measurements of itself:
// /proc/<pid>/stat, /proc/<pid>/statm, /proc/<pid>/limits and the boot time in /proc/stat.
// Pure text in, values out; the readers are in self_usage.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/status.h"

namespace agent::sys {

// The fields of /proc/<pid>/stat that the measurements use (numbered as in proc(5)).
struct PidStat {
  uint64_t Utime = 0;      // field 14: clock ticks spent in user mode
  uint64_t Stime = 0;      // field 15: clock ticks spent in kernel mode
  uint64_t Starttime = 0;  // field 22: clock ticks after boot at which the process started
  uint64_t Vsize = 0;      // field 23: virtual memory size in bytes
  uint64_t Rss = 0;        // field 24: resident set size in pages

  bool operator==(const PidStat&) const = default;
};

// Parses the one line of /proc/<pid>/stat. The command name (field 2) is written in parentheses
// and may itself hold spaces and parentheses, so the fields after it are counted from the last
// ")" of the line. Fails when that ")" is missing, a field is missing or a used field is not an
// unsigned decimal number.
common::Result<PidStat> ParsePidStat(std::string_view text);

// The resident set size in pages: the second field of /proc/<pid>/statm.
common::Result<uint64_t> ParseStatmResident(std::string_view text);

// The boot time in Unix seconds: the "btime" line of /proc/stat.
common::Result<int64_t> ParseBootTime(std::string_view procStat);

// The soft limit of the "Max open files" line of /proc/<pid>/limits. Fails when the line is
// missing or the limit is not a number ("unlimited").
common::Result<uint64_t> ParseMaxOpenFiles(std::string_view limits);

// The start of the process in milliseconds since the Unix epoch: the boot time plus Starttime
// converted with `ticksPerSecond` (the kernel's USER_HZ, sysconf(_SC_CLK_TCK)).
int64_t StartMillis(const PidStat& stat, int64_t bootTime, long ticksPerSecond);

// The CPU time the process has used, user and kernel mode together, in seconds.
double CpuSeconds(const PidStat& stat, long ticksPerSecond);

// The average CPU use over `elapsedSeconds`: 100 * cpuSeconds / elapsedSeconds, rounded to two
// decimals (the number printed with two decimals and read back); 0 when no time has elapsed.
double CpuPercent(double cpuSeconds, double elapsedSeconds);

}  // namespace agent::sys
