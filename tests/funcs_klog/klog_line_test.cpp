#include "toolkits/sys/klog_line.h"

#include <gtest/gtest.h>

#include "testlib/time_zone.h"

namespace agent::sys {
namespace {

using std::chrono::system_clock;

system_clock::time_point at(int64_t unixSeconds) {
  return system_clock::time_point(std::chrono::seconds(unixSeconds));
}

constexpr int64_t k20240120 = 1705708800;  // 2024-01-20 00:00:00 UTC

TEST(AnalysisKlogString, LineTable) {
  testlib::ScopedTimeZone utc("UTC");
  struct Case {
    const char* line;
    std::optional<std::string> message;  // nullopt: not a kernel line
    int64_t time = 0;
  };
  const Case cases[] = {
      // A one-digit day padded with a space; the uptime stamp is not part of the message.
      {"Jan  5 10:00:00 host1 kernel: [12.345678] EXT4-fs error (device sda1): bad block",
       "EXT4-fs error (device sda1): bad block", 1704448800},
      {"Jan 15 10:00:00 host1 kernel: Out of memory: Kill process 123",
       "Out of memory: Kill process 123", 1705312800},
      // Brackets that are not an uptime stamp stay in the message.
      {"Jan 15 10:00:00 host1 kernel: [drm] GPU hang", "[drm] GPU hang", 1705312800},
      {"Jan 15 10:00:00 host1 sshd[123]: Accepted publickey for root", std::nullopt},
      {"Jan 15 10:00:00 host1 kernel:", std::nullopt},
      {"Jan  5 10:00:00 host1 kernel:", std::nullopt},
      {"Jan 15 10:00:00 host1", std::nullopt},
      {"", std::nullopt},
      {"Foo 15 10:00:00 host1 kernel: x y", std::nullopt},
      {"Jan 15 25:00:00 host1 kernel: x y", std::nullopt},
      {"Jan 32 10:00:00 host1 kernel: x y", std::nullopt},
      {"2024-01-15T10:00:00+00:00 host1 kernel: x y z", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<KlogInfo> info = analysisKlogString(c.line, at(k20240120));
    ASSERT_EQ(info.has_value(), c.message.has_value()) << c.line;
    if (!info) continue;
    EXPECT_EQ(info->message, *c.message) << c.line;
    EXPECT_EQ(info->facility, "kernel");
    EXPECT_EQ(info->timeStamp, c.time) << c.line;
  }
}

TEST(FormatTime, LocalTimeOfTheHost) {
  testlib::ScopedTimeZone shanghai("Asia/Shanghai");  // UTC+8, no daylight saving
  EXPECT_EQ(formatTime("Jan 15 10:00:00", at(k20240120)).value_or(0), 1705312800 - 8 * 3600);
  EXPECT_EQ(formatTime("Jan  5 10:00:00", at(k20240120)).value_or(0), 1704448800 - 8 * 3600);
  for (const char* bad : {"Jan 15 10:00", "jan 15 10:00:00", "Jan 15 10:00:00 ", "Jan 0 10:00:00",
                          "Jan 15 1:00:00", "Feb 30 10:00:00", "Jan 15 10:60:00"}) {
    EXPECT_FALSE(formatTime(bad, at(k20240120)).ok()) << bad;
  }
}

// The line carries no year: a line dated more than a day after the reading belongs to the year
// before.
TEST(FormatTime, YearOfLinesFromTheYearBefore) {
  testlib::ScopedTimeZone utc("UTC");
  const int64_t jan2 = 1704189600;  // 2024-01-02 10:00:00 UTC
  // December read in January: the December just gone.
  EXPECT_EQ(formatTime("Dec 31 23:59:59", at(jan2)).value_or(0), 1704067199);
  // Slightly ahead of the reading (a clock a few minutes off): still this year.
  EXPECT_EQ(formatTime("Jan  2 10:30:00", at(jan2)).value_or(0), jan2 + 1800);
  EXPECT_EQ(formatTime("Jan  3 09:59:59", at(jan2)).value_or(0), jan2 + 86399);
  // More than a day ahead: last year's.
  EXPECT_EQ(formatTime("Jan  3 10:00:01", at(jan2)).value_or(0), 1672740001);  // 2023-01-03
  // 29 February read in a year without it: the leap year before.
  const int64_t mar1of2025 = 1740787200;
  EXPECT_EQ(formatTime("Feb 29 08:00:00", at(mar1of2025)).value_or(0), 1709193600);
}

}  // namespace
}  // namespace agent::sys
