#include "log/line_format.h"

#include <fmt/format.h>

#include <ctime>

#include "common/local_time.h"
#include "log/level.h"

namespace agent::log {
namespace {

// The "[YYYY-MM-DD HH:MM:SS." head of a line for one second of local time. Each thread keeps the
// head of the last second it formatted, so the time-zone conversion runs once per second.
struct SecondHead {
  std::time_t second = -1;
  bool valid = false;
  std::string text;
};

std::string_view HeadOf(std::time_t second) {
  thread_local SecondHead head;
  if (!head.valid || head.second != second) {
    head.text = common::FormatLocalTime(second, "[%Y-%m-%d %H:%M:%S.");
    head.second = second;
    head.valid = true;
  }
  return head.text;
}

}  // namespace

std::string FormatLine(std::chrono::system_clock::time_point when, Level level,
                       std::string_view message) {
  using std::chrono::microseconds;
  const int64_t micros = std::chrono::duration_cast<microseconds>(when.time_since_epoch()).count();
  int64_t second = micros / 1000000;
  int64_t fraction = micros % 1000000;
  if (fraction < 0) {  // before 1970: floor division
    fraction += 1000000;
    second -= 1;
  }
  const std::string_view head = HeadOf(static_cast<std::time_t>(second));
  const fmt::format_int digits(fraction);
  const std::string_view tag = LevelTag(level);

  std::string line;
  line.reserve(head.size() + digits.size() + 2 + tag.size() + message.size() + 1);
  line.append(head);
  line.append(digits.data(), digits.size());
  line.append("] ");
  line.append(tag);
  line.append(message);
  if (!message.empty() && message.back() != '\n') line.push_back('\n');
  return line;
}

}  // namespace agent::log
