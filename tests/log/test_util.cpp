/*
 * Small file and time helpers for the log tests. Each wrapper around a POSIX call throws
 * std::runtime_error when that call fails.
 */
#include "test_util.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <stdexcept>

namespace agent::log::testing {

// Each piece keeps its trailing newline, and a last unterminated piece is kept too: "a\nb" gives
// "a\n" and "b", while an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

void MakeSparse(const std::string& path, int64_t bytes) {
  WriteFile(path, "");
  // truncate grows the empty file to the requested size without writing any data.
  if (truncate(path.c_str(), bytes) != 0) throw std::runtime_error("truncate failed");
}

void SetMtime(const std::string& path, std::time_t when) {
  const struct utimbuf times {when, when};
  if (utime(path.c_str(), &times) != 0) throw std::runtime_error("utime failed");
}

std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies on that date.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace agent::log::testing
