/*
 * Turns a moment into local-time text with localtime_r and strftime, and builds RFC 3339 stamps
 * from three parts: the whole-second local calendar text, the optional trimmed fraction from
 * DecimalFraction, and the zone offset from tm_gmtoff.
 */
#include "common/local_time.h"

#include <fmt/format.h>

namespace agent::common {

std::string FormatLocalTime(std::time_t seconds, std::string_view pattern) {
  if (pattern.empty()) return {};
  std::tm local{};
  localtime_r(&seconds, &local);
  const std::string format(pattern);
  // strftime gives 0 both for an empty result and for a buffer that is too small: grow a few
  // times, then take the empty result.
  std::string out(64 + 4 * pattern.size(), '\0');
  // For a 10-byte pattern the tries use buffers of 104, 416, 1664 and 6656 bytes.
  for (int tries = 0; tries < 4; ++tries, out.resize(out.size() * 4)) {
    const size_t length = std::strftime(out.data(), out.size(), format.c_str(), &local);
    if (length > 0) {
      out.resize(length);
      return out;
    }
  }
  return {};
}

std::string FormatLocalTime(std::chrono::system_clock::time_point when, std::string_view pattern) {
  return FormatLocalTime(std::chrono::system_clock::to_time_t(when), pattern);
}

std::string DecimalFraction(long nanoseconds) {
  if (nanoseconds == 0) return {};
  std::string digits = fmt::format("{:09d}", nanoseconds);
  // Nanoseconds are nonzero here, so a nonzero digit always exists: 250000000 gives "250000000",
  // which is cut to "25".
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

std::string FormatRfc3339Local(std::chrono::system_clock::time_point when, bool fraction) {
  using namespace std::chrono;
  // floor keeps the fraction when - seconds in [0, 1s), even for moments before the epoch.
  const auto seconds = floor<std::chrono::seconds>(when);
  const std::time_t unixSeconds = system_clock::to_time_t(seconds);
  std::string text = FormatLocalTime(unixSeconds, "%Y-%m-%dT%H:%M:%S");
  if (fraction) {
    text += DecimalFraction(static_cast<long>(duration_cast<nanoseconds>(when - seconds).count()));
  }
  std::tm local{};
  localtime_r(&unixSeconds, &local);
  const long offset = local.tm_gmtoff;
  if (offset == 0) return text + "Z";
  // Offset seconds east of UTC, any leftover seconds dropped: 19800 gives 330 minutes, written
  // "+05:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return text + fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace agent::common
