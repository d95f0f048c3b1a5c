/*
 * Tests the clocks behind timed waits: RealClock sleeps on real time, while ManualClock moves only
 * when a test calls Advance or AdvanceToNextDeadline. SleepFor returns true when the full duration
 * passed and false when its stop token ended it. AwaitSleepers lets a test wait until threads are
 * blocked in SleepFor before it moves time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/clock.h"
#include "testlib/manual_clock.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using testlib::ManualClock;

TEST(RealClockTest, StoppedTokenEndsSleepAtOnceAndReportsStop) {
  std::stop_source source;
  source.request_stop();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(common::RealClock().SleepFor(source.get_token(), 1h));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  // A default token can never be stopped, and a zero duration returns true at once.
  EXPECT_TRUE(common::RealClock().SleepFor({}, 0s));
}

TEST(ManualClockTest, SleeperWakesOnlyWhenTimeIsAdvancedToItsDeadline) {
  ManualClock clock;
  std::atomic<int> woke{0};
  std::jthread sleeper([&](std::stop_token token) {
    if (clock.SleepFor(token, 5s)) woke = 1;
  });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(4s);
  EXPECT_TRUE(clock.AwaitSleepers(1));  // still asleep
  EXPECT_EQ(woke.load(), 0);
  clock.Advance(1s);
  sleeper.join();
  EXPECT_EQ(woke.load(), 1);
}

TEST(ManualClockTest, StopEndsSleepWithFalseAndWallMovesWithAdvance) {
  ManualClock clock;
  const auto wall = clock.Now();
  std::atomic<int> result{-1};
  std::jthread sleeper([&](std::stop_token token) { result = clock.SleepFor(token, 1h) ? 1 : 0; });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  sleeper.request_stop();
  sleeper.join();
  EXPECT_EQ(result.load(), 0);
  clock.Advance(90s);
  EXPECT_EQ(clock.Now() - wall, 90s);
  // UnixSeconds starts from the manual clock's fixed start value and rises by exactly the advanced
  // 90 seconds.
  EXPECT_EQ(clock.UnixSeconds(), 1704067200 + 90);
}

TEST(ManualClockTest, AdvanceToNextDeadlineWakesTheEarliestSleeper) {
  ManualClock clock;
  const auto start = clock.Monotonic();
  std::atomic<int> order{0}, shortOne{0}, longOne{0};
  std::jthread a([&](std::stop_token t) { if (clock.SleepFor(t, 10s)) longOne = ++order; });
  std::jthread b([&](std::stop_token t) { if (clock.SleepFor(t, 3s)) shortOne = ++order; });
  // Waits for both threads to sleep, then moves time to the earliest deadline, 3 s, which wakes
  // only b. The second call, with one sleeper left, moves on to a's 10 s.
  ASSERT_TRUE(clock.AdvanceToNextDeadline(2));
  b.join();
  EXPECT_EQ(clock.Monotonic() - start, 3s);
  EXPECT_EQ(shortOne.load(), 1);
  ASSERT_TRUE(clock.AdvanceToNextDeadline(1));
  a.join();
  EXPECT_EQ(longOne.load(), 2);
}

}  // namespace
}  // namespace agent
