#include "toolkits/sys/klog_line.h"

#include <array>
#include <ctime>
#include <vector>

namespace agent::sys {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// How far after the reading time a line may be dated before it counts as last year's.
constexpr int64_t kFutureTolerance = 86400;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly two digits at `text[pos]`, at most `max`.
std::optional<int> twoDigits(std::string_view text, size_t pos, int max) {
  if (pos + 2 > text.size() || !isDigit(text[pos]) || !isDigit(text[pos + 1])) return std::nullopt;
  const int value = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
  if (value > max) return std::nullopt;
  return value;
}

// The local wall-clock time as Unix seconds, or nullopt when the calendar has no such day.
std::optional<int64_t> localInstant(int year, int month, int day, int hour, int minute,
                                    int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime moves a day the month does not have (Feb 30) into the next month.
  if (tm.tm_year != year - 1900 || tm.tm_mon != month || tm.tm_mday != day) return std::nullopt;
  return static_cast<int64_t>(t);
}

// The fields of `line` split at every single space (two spaces give an empty field).
std::vector<std::string_view> splitAtSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) return fields;
    start = space + 1;
  }
}

// True when `field` contains a kernel uptime stamp: "[", digits, ".", digits, "]".
bool hasUptimeStamp(std::string_view field) {
  for (size_t open = field.find('['); open != std::string_view::npos;
       open = field.find('[', open + 1)) {
    size_t i = open + 1;
    const size_t intStart = i;
    while (i < field.size() && isDigit(field[i])) ++i;
    if (i == intStart || i >= field.size() || field[i] != '.') continue;
    const size_t fracStart = ++i;
    while (i < field.size() && isDigit(field[i])) ++i;
    if (i > fracStart && i < field.size() && field[i] == ']') return true;
  }
  return false;
}

}  // namespace

common::Result<int64_t> formatTime(std::string_view text,
                                   std::chrono::system_clock::time_point now) {
  const common::Status bad = common::Failure("cannot parse \"" + std::string(text) +
                                             "\" as \"Jan _2 15:04:05\"");
  if (text.size() < 4 || text[3] != ' ') return bad;
  int month = -1;
  for (size_t m = 0; m < kMonths.size(); ++m) {
    if (text.substr(0, 3) == kMonths[m]) month = static_cast<int>(m);
  }
  if (month < 0) return bad;
  // Day: "5", " 5" or "15", then one space.
  size_t pos = 4;
  if (pos < text.size() && text[pos] == ' ') ++pos;
  int day = 0;
  const size_t dayStart = pos;
  while (pos < text.size() && isDigit(text[pos]) && pos - dayStart < 2) {
    day = day * 10 + (text[pos++] - '0');
  }
  if (pos == dayStart || day < 1 || day > 31 || pos >= text.size() || text[pos] != ' ') return bad;
  ++pos;
  // Time: "hh:mm:ss", nothing after it.
  if (text.size() != pos + 8 || text[pos + 2] != ':' || text[pos + 5] != ':') return bad;
  const std::optional<int> hour = twoDigits(text, pos, 23);
  const std::optional<int> minute = twoDigits(text, pos + 3, 59);
  const std::optional<int> second = twoDigits(text, pos + 6, 59);
  if (!hour || !minute || !second) return bad;

  const std::time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
  std::tm nowLocal{};
  if (localtime_r(&nowSeconds, &nowLocal) == nullptr) return bad;
  const int year = nowLocal.tm_year + 1900;
  for (const int y : {year, year - 1}) {
    const std::optional<int64_t> t = localInstant(y, month, day, *hour, *minute, *second);
    if (!t) continue;
    if (y == year && *t > static_cast<int64_t>(nowSeconds) + kFutureTolerance) continue;
    return *t;
  }
  return common::Failure("day out of range in \"" + std::string(text) + "\"");
}

std::optional<KlogInfo> analysisKlogString(std::string_view line,
                                           std::chrono::system_clock::time_point now) {
  const std::vector<std::string_view> fields = splitAtSpaces(line);
  if (fields.size() <= 5) return std::nullopt;
  // A one-digit day is padded with a space, which leaves an empty second field.
  const size_t base = fields[1].empty() ? 7 : 6;
  if (fields.size() < base - 1) return std::nullopt;
  const std::string_view facility = fields[base - 2].substr(0, fields[base - 2].find(':'));
  if (facility != "kernel") return std::nullopt;

  std::string when(fields[0]);
  when += ' ';
  when += fields[base - 5];
  when += ' ';
  when += fields[base - 4];
  common::Result<int64_t> t = formatTime(when, now);
  if (!t.ok()) return std::nullopt;

  if (fields.size() < base) return std::nullopt;  // nothing after the facility
  size_t first = base - 1;
  if (hasUptimeStamp(fields[first])) ++first;
  KlogInfo info;
  info.timeStamp = *t;
  info.facility = "kernel";
  for (size_t i = first; i < fields.size(); ++i) {
    if (i > first) info.message += ' ';
    info.message += fields[i];
  }
  return info;
}

}  // namespace agent::sys
