// Level table, line format and the formatting helpers of the logging calls.
#include <gtest/gtest.h>

#include <chrono>
#include <source_location>
#include <stdexcept>
#include <system_error>
#include <string>

#include "log/level.h"
#include "log/line_format.h"
#include "log/log.h"
#include "test_util.h"

namespace agent::log {
namespace {

using testing::LocalTime;

// ParseLevel accepts only the all-upper or all-lower form of the four names. Any other text,
// including mixed case, "warning" and the empty string, falls back to Info.
TEST(LevelTest, ConfigurationTextsSelectLevels) {
  const struct {
    const char* text;
    Level level;
  } cases[] = {
      {"DEBUG", Level::Debug}, {"debug", Level::Debug}, {"INFO", Level::Info},
      {"info", Level::Info},   {"WARN", Level::Warn},   {"warn", Level::Warn},
      {"ERROR", Level::Error}, {"error", Level::Error}, {"Warn", Level::Info},
      {"warning", Level::Info}, {"Info", Level::Info},  {"", Level::Info},
      {"Debug", Level::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLevel(c.text), c.level) << '"' << c.text << '"';
}

// The fraction after the seconds is the microsecond count printed without padding, so 5 µs shows
// as ".5" and 100000 µs as ".100000". Such heads are therefore not ordered by text length.
TEST(LineFormatTest, MicrosecondsWithoutLeadingZeros) {
  const auto second = LocalTime(2024, 3, 5, 7, 8, 9);
  const struct {
    int micros;
    const char* head;
  } cases[] = {
      {12345, "[2024-03-05 07:08:09.12345] "},
      {0, "[2024-03-05 07:08:09.0] "},
      {5, "[2024-03-05 07:08:09.5] "},
      {999999, "[2024-03-05 07:08:09.999999] "},
      {100000, "[2024-03-05 07:08:09.100000] "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLine(second + std::chrono::microseconds(c.micros), Level::Info, "m"),
              std::string(c.head) + "[INFO]m\n");
  }
}

TEST(LineFormatTest, NewlineRuleAndTags) {
  const auto when = LocalTime(2024, 12, 31, 23, 59, 58) + std::chrono::microseconds(7);
  const std::string head = "[2024-12-31 23:59:58.7] ";
  // A message that already ends in a newline gets no second one.
  EXPECT_EQ(FormatLine(when, Level::Warn, "ends\n"), head + "[WARN]ends\n");
  // An empty message gets no newline at all, so the result is only the head and the tag.
  EXPECT_EQ(FormatLine(when, Level::Error, ""), head + "[ERROR]");
  // Only the end of the message is checked: an inner newline stays, and a final one is still
  // added.
  EXPECT_EQ(FormatLine(when, Level::Debug, "a\nb"), head + "[DEBUG]a\nb\n");
  // The tag goes directly before the message with no space, so a message that opens with its own
  // bracketed tags reads as one run of tags.
  EXPECT_EQ(FormatLine(when, Level::Info, "[funcs][MemMetrics] x"),
            head + "[INFO][funcs][MemMetrics] x\n");
}

TEST(JoinOperandsTest, SpacesBetweenAndNewlineAtEnd) {
  // One space between operands and a newline after the last; numbers appear in their plain form,
  // as 1.5 here.
  EXPECT_EQ(detail::JoinOperands("[cron][CleanLog] read log dir failed:", "err", 3, 1.5),
            "[cron][CleanLog] read log dir failed: err 3 1.5\n");
  // Errors as their message.
  EXPECT_EQ(detail::JoinOperands("a", std::make_error_code(std::errc::permission_denied),
                                 std::runtime_error("boom")),
            "a Permission denied boom\n");
}

// Console lines use slashes in the date, drop the milliseconds, and name the source by base file
// name and line, followed by ": ".
TEST(ConsoleLineTest, DateTimeShortFileAndLine) {
  const auto when = LocalTime(2024, 3, 5, 1, 2, 3) + std::chrono::milliseconds(900);
  // Captured on this line, so the expected line number is exactly what ConsoleLine reads from it.
  const std::source_location here = std::source_location::current();
  const std::string where = "format_test.cpp:" + std::to_string(here.line()) + ": ";
  EXPECT_EQ(ConsoleLine(when, here, "msg"), "2024/03/05 01:02:03 " + where + "msg\n");
  EXPECT_EQ(ConsoleLine(when, here, "msg\n"), "2024/03/05 01:02:03 " + where + "msg\n");
}

TEST(ConsoleTest, FatallnWritesOneLineAndExitsWithOne) {
  // The whole stderr line is matched by pattern, since the date, time and line number vary.
  // Fatalln joins its operands the way JoinOperands does and then exits with status 1.
  EXPECT_EXIT(Fatalln("[ERROR][config][LoadConfig] read config file:", "x", "fail:", 2),
              ::testing::ExitedWithCode(1),
              "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} format_test.cpp:[0-9]+: "
              "\\[ERROR\\]\\[config\\]\\[LoadConfig\\] read config file: x fail: 2\n");
}

}  // namespace
}  // namespace agent::log
