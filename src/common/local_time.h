// Local calendar time as text: the one place that turns a moment into the host's local time
// (localtime_r, so the process's TZ applies) for log lines, log file names, the console logger
// and the start-time record.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace agent::common {

// The second `seconds` (Unix time) in local time, written with the strftime `pattern`:
// FormatLocalTime(t, "%Y-%m-%d %H:%M:%S") gives "2024-03-05 07:08:09". Text in the pattern
// other than conversions is copied as it is. A second the calendar cannot hold is written as
// the all-zero calendar time.
std::string FormatLocalTime(std::time_t seconds, std::string_view pattern);

// As above for the second of `when` as std::chrono::system_clock::to_time_t gives it.
std::string FormatLocalTime(std::chrono::system_clock::time_point when, std::string_view pattern);

// A fraction of a second given in nanoseconds (0 to 999999999) as a decimal fraction: "." and
// nine digits without their trailing zeros (123450000 gives ".12345"); "" for 0.
std::string DecimalFraction(long nanoseconds);

// `when` in local time as RFC 3339 text: "2024-03-05T17:30:00+05:30", with the fraction of
// DecimalFraction after the seconds when `fraction` is set ("2024-03-05T17:30:00.25+05:30"). The
// offset is the local zone's at that moment, "Z" when it is zero.
std::string FormatRfc3339Local(std::chrono::system_clock::time_point when, bool fraction);

}  // namespace agent::common
