// Reconnect back-off: the k-th pause is a whole number of seconds in [0, k].
#include <gtest/gtest.h>

#include "nameservice/sleep_controller.h"

namespace agent::nameservice {
namespace {

TEST(SleepController, PauseBoundGrowsByOneSecondPerSleep) {
  SleepController sc;
  EXPECT_EQ(sc.count(), 1);
  EXPECT_EQ(sc.interval(), std::chrono::nanoseconds(1));
  for (int k = 1; k <= 50; ++k) {
    sc.setSleepInterval();
    EXPECT_EQ(sc.count(), k + 1);
    EXPECT_GE(sc.interval(), std::chrono::seconds(0));
    EXPECT_LE(sc.interval(), std::chrono::seconds(k)) << "sleep " << k;
    EXPECT_EQ(sc.interval() % std::chrono::seconds(1), std::chrono::nanoseconds(0));
  }
}

TEST(SleepController, SleepEndsWhenStopped) {
  SleepController sc;
  for (int i = 0; i < 30; ++i) sc.setSleepInterval();  // next pause up to 31 s
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(sc.Sleep(stop.get_token()));
  EXPECT_EQ(reConnect(stop.get_token(), "127.0.0.1:1"), nullptr);
}

}  // namespace
}  // namespace agent::nameservice
