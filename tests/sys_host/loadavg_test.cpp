/*
 * Checks the load-average reader two ways: against the captured "debian12_2cpu" host tree through
 * HostFixture, and by handing ParseLoadAvg raw text directly.
 */
#include "toolkits/sys/loadavg.h"

#include <gtest/gtest.h>

#include "fixture_root.h"

namespace agent::sys {
namespace {

TEST(LoadAvg, ReadsTheCapturedHost) {
  const common::Result<Loadavg> load = LoadAvg(HostFixture("debian12_2cpu"));
  ASSERT_TRUE(load.ok()) << load.message();
  // The capture holds "0.80 0.41 0.19 2/140 10561".
  EXPECT_DOUBLE_EQ(load->Avg1min, 0.80);
  EXPECT_DOUBLE_EQ(load->Avg5min, 0.41);
  EXPECT_DOUBLE_EQ(load->Avg15min, 0.19);
}

TEST(ParseLoadAvg, Cases) {
  struct Case {
    const char* text;
    bool ok;
    double one, five, fifteen;
  };
  // Only the first three words must be numbers: leading blanks and a missing run-queue and
  // last-pid part are accepted, while fewer than three numbers, a non-number among them, or empty
  // text fail.
  const Case cases[] = {
      {"0.33 0.31 0.13 3/136 7915\n", true, 0.33, 0.31, 0.13},
      {"  12.50 7.00 1.25\n", true, 12.5, 7, 1.25},
      {"0.33 0.31\n", false, 0, 0, 0},
      {"0.33 x 0.13 3/136 7915\n", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const common::Result<Loadavg> load = ParseLoadAvg(c.text);
    ASSERT_EQ(load.ok(), c.ok) << c.text;
    if (!c.ok) {
      // A failure must carry a message, so the test checks for one before skipping the value
      // checks.
      EXPECT_FALSE(load.message().empty()) << c.text;
      continue;
    }
    EXPECT_DOUBLE_EQ(load->Avg1min, c.one);
    EXPECT_DOUBLE_EQ(load->Avg5min, c.five);
    EXPECT_DOUBLE_EQ(load->Avg15min, c.fifteen);
  }
}

}  // namespace
}  // namespace agent::sys
