/*
 * Tests time formatting in the process's local zone. The fixture starts each test in a fixed zone
 * five and a half hours east of UTC, and Zone switches to another POSIX TZ string partway through
 * a test. The tests cover three things: FormatLocalTime with strftime-style patterns,
 * FormatRfc3339Local with and without a fraction, and DecimalFraction on nanosecond counts.
 */
#include "common/local_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "testlib/time_zone.h"

namespace agent::common {
namespace {

// Runs a test five and a half hours east of UTC, no daylight saving.
class LocalTimeTest : public ::testing::Test {
 protected:
  static void Zone(const char* tz) { testlib::ScopedTimeZone::Set(tz); }

 private:
  // In a POSIX TZ string the sign is inverted, so "-5:30" means local time is UTC plus 5:30.
  testlib::ScopedTimeZone zone_{"IST-5:30"};
};

// In the fixture's zone this instant is 12:00 + 5:30 = 17:30.
constexpr std::time_t kNoonUtc = 1709640000;  // 2024-03-05 12:00:00 UTC

TEST_F(LocalTimeTest, PatternsInTheLocalZone) {
  const struct {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S", "2024-03-05 17:30:00"},
      {"[%Y-%m-%d %H:%M:%S.", "[2024-03-05 17:30:00."},
      {"%Y/%m/%d %H:%M:%S", "2024/03/05 17:30:00"},
      {"%Y%m%d", "20240305"},
      {" %z %Z", " +0530 IST"},
      {"no conversion", "no conversion"},
      {"", ""},
  };
  // A pattern with no conversions comes back unchanged, and the empty pattern gives empty text;
  // the pattern is streamed so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(FormatLocalTime(kNoonUtc, c.pattern), c.want) << c.pattern;

  Zone("UTC");
  // 12:00 − 12 h − 1 s is 23:59:59 on the previous day, so the date must roll back; in UTC %z
  // prints +0000.
  EXPECT_EQ(FormatLocalTime(kNoonUtc - 12 * 3600 - 1, "%Y-%m-%d %H:%M:%S %z"),
            "2024-03-04 23:59:59 +0000");
}

TEST_F(LocalTimeTest, TimePointTakesItsSecondAndLongTextIsWhole) {
  using namespace std::chrono;
  // 999 ms past noon still shows 17:30:00, so the fraction is dropped, not rounded up.
  const auto when = system_clock::from_time_t(kNoonUtc) + milliseconds(999);
  EXPECT_EQ(FormatLocalTime(when, "%H:%M:%S"), "17:30:00");

  std::string pattern;
  std::string want;
  // 200 repetitions ask for 200 × 9 = 1800 bytes of output, which must come back whole.
  for (int i = 0; i < 200; ++i) {
    pattern += "%Y%m%d|";
    want += "20240305|";
  }
  EXPECT_EQ(FormatLocalTime(kNoonUtc, pattern), want);
}

TEST_F(LocalTimeTest, Rfc3339CarriesTheLocalOffsetAndTheFraction) {
  using namespace std::chrono;
  const auto noon = system_clock::from_time_t(kNoonUtc);
  const auto quarter = noon + milliseconds(250);
  EXPECT_EQ(FormatRfc3339Local(noon, false), "2024-03-05T17:30:00+05:30");
  EXPECT_EQ(FormatRfc3339Local(quarter, false), "2024-03-05T17:30:00+05:30");
  // 250 ms is written as .25 with its trailing zeros dropped; with the flag false, or with a zero
  // fraction, no fraction part appears.
  EXPECT_EQ(FormatRfc3339Local(quarter, true), "2024-03-05T17:30:00.25+05:30");
  EXPECT_EQ(FormatRfc3339Local(noon, true), "2024-03-05T17:30:00+05:30");

  // "EST+5" is five hours west, so 12:00 UTC becomes 07:00; 250 ms plus 1 ns needs all nine
  // digits.
  Zone("EST+5");  // west of UTC: a negative offset
  EXPECT_EQ(FormatRfc3339Local(quarter + nanoseconds(1), true),
            "2024-03-05T07:00:00.250000001-05:00");
  Zone("UTC");
  // In UTC the offset is written as Z rather than +00:00.
  EXPECT_EQ(FormatRfc3339Local(noon, false), "2024-03-05T12:00:00Z");
}

TEST(DecimalFractionTest, NineDigitsWithoutTrailingZeros) {
  const struct {
    long nanoseconds;
    const char* want;
  } cases[] = {
      {0, ""},
      {123450000, ".12345"},
      {500000000, ".5"},
      {1, ".000000001"},
      {999999999, ".999999999"},
      {10, ".00000001"},
  };
  // The value is padded to nine digits and trailing zeros are removed, e.g. 10 → 000000010 →
  // .00000001; zero gives the empty string.
  for (const auto& c : cases) EXPECT_EQ(DecimalFraction(c.nanoseconds), c.want) << c.nanoseconds;
}

}  // namespace
}  // namespace agent::common
