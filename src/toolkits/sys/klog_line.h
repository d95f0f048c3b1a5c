// Kernel lines of the system log in the traditional syslog format:
//   "Jan  5 10:00:00 host1 kernel: [ 12.345678] EXT4-fs error (device sda1): bad block"
// month, day (a one-digit day padded with a space), time of day, host, the facility word
// "kernel:", an optional kernel uptime stamp, the message. Pure text functions: no I/O, no log.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace agent::sys {

// One kernel line taken apart.
struct KlogInfo {
  int64_t timeStamp = 0;  // Unix seconds
  std::string facility;   // always "kernel"
  std::string message;    // the words after the facility (and after the uptime stamp, if any)
};

// A syslog time "Mmm dd hh:mm:ss" (the day in one or two digits, a leading space allowed; the
// month as the three-letter English abbreviation) read as local time of the host (the process's
// TZ), in Unix seconds. The line carries no year, so the year is chosen against `now`: the line
// is dated in the current year, unless that would put it more than one day after `now`; then it
// is dated in the year before (a December line read in January belongs to the December just
// gone, not to the coming one). A day the month does not have in the chosen year, or any other
// shape, fails.
common::Result<int64_t> formatTime(std::string_view text, std::chrono::system_clock::time_point now);

// The kernel line `line` (without its line end) read at `now`, or nullopt when it is not a kernel
// line of the shape above (another facility, no message word, a time that does not read).
std::optional<KlogInfo> analysisKlogString(std::string_view line,
                                           std::chrono::system_clock::time_point now);

}  // namespace agent::sys
