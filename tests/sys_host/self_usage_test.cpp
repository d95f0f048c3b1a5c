/*
 * Checks how the agent measures its own process. ParsePidStat takes utime, stime, starttime, vsize
 * and rss by counting fields after the last ')'. Small parsers read statm's resident pages, stat's
 * btime and the open-files soft limit. CpuPercent, StartMillis and CpuSeconds turn these figures
 * into a percentage, start milliseconds and CPU seconds. The readers are then run on the "self"
 * fixture tree, in UTC, and on the live process, where ReadSelfStat supplies the boot time and
 * tick rate.
 */
#include "toolkits/sys/self_usage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "fixture_root.h"
#include "testlib/time_zone.h"
#include "toolkits/sys/self_stat.h"

namespace agent::sys {
namespace {

// The tail of a real stat line after the command name, fields 3 to 52: utime 250, stime 150,
// starttime 65786, vsize 3133440000, rss 25900.
constexpr const char* kStatTail =
    " S 1 9851 4325 0 -1 4194304 96 0 0 0 250 150 0 0 20 0 7 0 65786 3133440000 25900 "
    "18446744073709551615 94556921856000 94556921875881 140732069664960 0 0 0 0 0 0 0 0 0 17 0 "
    "0 0 0 0 0 94556921891888 94556921893504 94557572059136 140732069673415 140732069673435 "
    "140732069673435 140732069674987 0\n";

// Command names may hold spaces and parentheses, so counting starts after the last ')'. All six
// heads therefore yield the same figures from the same tail.
TEST(ParsePidStat, FieldsAreCountedFromTheLastParenthesis) {
  const PidStat want{250, 150, 65786, 3133440000, 25900};
  for (const char* head : {"9855 (agent)", "9855 (my agent)", "9855 (agent (main) x)",
                           "9855 (a) b) c)", "9855 ())", "9855 ( ) 1 2 3 )"}) {
    const common::Result<PidStat> stat = ParsePidStat(std::string(head) + kStatTail);
    ASSERT_TRUE(stat.ok()) << head << ": " << stat.message();
    EXPECT_EQ(*stat, want) << head;
  }
}

// Each error names the field by its 1-based stat number and name, and quotes the bad text when
// there is some.
TEST(ParsePidStat, MalformedLinesFail) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "no command name"},
      {std::string("9855 agent") + kStatTail, "no command name"},
      {"9855 (agent) S 1 9851 4325 0 -1 4194304 96 0 0 0 250", "field 15 (stime) missing"},
      {"9855 (agent) S 1 9851 4325 0 -1 4194304 96 0 0 0 250 150 0 0 20 0 7 0 65786 3133440000",
       "field 24 (rss) missing"},
      {"9855 (agent) S 1 9851 4325 0 -1 4194304 96 0 0 0 25x 150 0 0 20 0 7 0 1 2 3",
       "field 14 (utime) is not a number: \"25x\""},
      {"9855 (agent) S 1 9851 4325 0 -1 4194304 96 0 0 0 1 2 0 0 20 0 7 0 -4 2 3",
       "field 22 (starttime) is not a number: \"-4\""},
  };
  for (const auto& c : cases) {
    const common::Result<PidStat> stat = ParsePidStat(c.text);
    ASSERT_FALSE(stat.ok()) << c.text;
    EXPECT_NE(stat.message().find(c.error), std::string::npos) << stat.message();
  }
}

TEST(ParseSmallRecords, StatmBootTimeAndOpenFileLimit) {
  // The resident count is statm's second word; a missing or negative value fails.
  EXPECT_EQ(*ParseStatmResident("765432 25900 403 5 0 123 0\n"), 25900u);
  EXPECT_FALSE(ParseStatmResident("765432\n").ok());
  EXPECT_FALSE(ParseStatmResident("765432 -1 0\n").ok());

  // The btime line can be anywhere; without one the error says so exactly.
  EXPECT_EQ(*ParseBootTime("cpu  1 2 3\nbtime 1797457980\nprocesses 9\n"), 1797457980);
  EXPECT_EQ(ParseBootTime("cpu  1 2 3\n").message(), "stat: no btime line");
  EXPECT_FALSE(ParseBootTime("btime soon\n").ok());

  // The first number of the "Max open files" line is the soft limit. "unlimited", or no such line,
  // fails.
  EXPECT_EQ(*ParseMaxOpenFiles("Max cpu time  unlimited  unlimited  seconds\n"
                               "Max open files            20000                40000   files\n"),
            20000u);
  EXPECT_FALSE(ParseMaxOpenFiles("Max open files  unlimited  unlimited  files\n").ok());
  EXPECT_FALSE(ParseMaxOpenFiles("Max processes  63 63 processes\n").ok());
}

TEST(CpuPercent, TwoDecimalsAndZeroWithoutElapsedTime) {
  const struct {
    double cpuSeconds, elapsedSeconds, want;
  } cases[] = {
      {4, 40, 10},       {4, 30, 13.33},   {2, 3, 66.67},    {0.005, 1, 0.5},
      {0.00004, 1, 0},   {1, 0, 0},        {1, -5, 0},       {3, 1, 300},
      {1, 7, 14.29},     {123.456, 1000, 12.35},
  };
  // CpuPercent is cpu / elapsed × 100 rounded to two decimals, for example 4 / 30 → 13.33 and
  // 0.00004 / 1 → 0.004 → 0. Zero or negative elapsed time gives 0 rather than a division.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(CpuPercent(c.cpuSeconds, c.elapsedSeconds), c.want)
        << c.cpuSeconds << " / " << c.elapsedSeconds;
  }
}

TEST(StartMillis, BootTimePlusStartTicks) {
  PidStat stat;
  stat.Starttime = 65786;
  // At 100 ticks a second, 65786 ticks are 657860 ms, so 1797457980000 + 657860 = 1797458637860.
  // At 1000 ticks they are 65786 ms.
  EXPECT_EQ(StartMillis(stat, 1797457980, 100), 1797458637860);
  EXPECT_EQ(StartMillis(stat, 1797457980, 1000), 1797458045786);
  stat.Utime = 250;
  stat.Stime = 150;
  // (250 + 150) / 100 = 4 seconds.
  EXPECT_DOUBLE_EQ(CpuSeconds(stat, 100), 4);
}

// Reads the "self" fixture in UTC.
class SelfUsageFixture : public ::testing::Test {
 protected:
  // Pins the zone so that GetCreateTime's formatted time does not depend on the host.
  testlib::ScopedTimeZone zone{"UTC"};
  const std::filesystem::path root = HostFixture("self");
  // The fixture stores ticks, and the expectations convert them at this host's rate.
  const long ticks = sysconf(_SC_CLK_TCK);
  // The fixture's start in ms: btime 1797457980 plus 65786 ticks.
  int64_t startMillis() const { return 1797457980LL * 1000 + 65786LL * 1000 / ticks; }
};

TEST_F(SelfUsageFixture, ReadsTheFixtureProcess) {
  const common::Result<SelfStat> self = ReadSelfStat(root);
  ASSERT_TRUE(self.ok()) << self.message();
  EXPECT_EQ(self->bootTime, 1797457980);
  EXPECT_EQ(self->stat.Utime, 250u);

  // 25900 resident pages, shifted to whole MiB.
  const uint64_t bytes = 25900ull * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(*ResidentBytes(root), bytes);
  // Shifting by 20 gives whole MiB, rounded down.
  EXPECT_EQ(*GetMemUsage(root), static_cast<int32_t>(bytes >> 20));

  using namespace std::chrono;
  const system_clock::time_point start{milliseconds(startMillis())};
  // utime 250 plus stime 150 give 400 ticks.
  const double cpuSeconds = 400.0 / static_cast<double>(ticks);
  EXPECT_DOUBLE_EQ(*GetCPUPercent(start + seconds(30), root), CpuPercent(cpuSeconds, 30));
  // A "now" at or before the start leaves no elapsed time, so the share is 0.
  EXPECT_EQ(*GetCPUPercent(start, root), 0);
  EXPECT_EQ(*GetCPUPercent(start - seconds(5), root), 0);

  const common::Result<std::string> created = GetCreateTime(root);
  ASSERT_TRUE(created.ok()) << created.message();
  // The exact second is only asserted at 100 ticks a second; other rates give a different start,
  // so only the format is checked.
  if (ticks == 100) {
    EXPECT_EQ(*created, "2026-12-16T22:03:57Z");
  }
  EXPECT_TRUE(std::regex_match(*created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << *created;

  EXPECT_EQ(*CountSelfTasks(root), 7);
  EXPECT_EQ(*CountOpenFds(root), 5);
  EXPECT_EQ(*MaxOpenFds(root), 20000u);
}

TEST_F(SelfUsageFixture, MissingFilesFailEachMeasurement) {
  const std::filesystem::path none = HostFixture("no_such_tree");
  EXPECT_FALSE(GetMemUsage(none).ok());
  EXPECT_FALSE(GetCPUPercent(std::chrono::system_clock::now(), none).ok());
  EXPECT_FALSE(GetCreateTime(none).ok());
  EXPECT_FALSE(CountSelfTasks(none).ok());
  EXPECT_FALSE(CountOpenFds(none).ok());
  EXPECT_FALSE(MaxOpenFds(none).ok());
  EXPECT_NE(GetCreateTime(none).message().find("proc/self/stat"), std::string::npos);
}

// The live process: its own start lies in the past, and a thread it starts shows in the count.
TEST(SelfUsageLive, ThisProcess) {
  const auto now = std::chrono::system_clock::now();
  const common::Result<SelfStat> self = ReadSelfStat();
  ASSERT_TRUE(self.ok()) << self.message();
  const int64_t start = StartMillis(self->stat, self->bootTime, self->ticksPerSecond);
  const int64_t nowMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  EXPECT_LE(start, nowMillis + 1000);
  // The start must lie within the last year and no more than a second ahead of now, allowing for
  // rounding.
  EXPECT_GT(start, nowMillis - 24LL * 3600 * 1000 * 365);
  EXPECT_GT(*ResidentBytes(), 0u);
  EXPECT_GE(*GetCPUPercent(now), 0);

  const common::Result<int64_t> before = CountSelfTasks();
  ASSERT_TRUE(before.ok()) << before.message();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // The thread waits on the condition until done is set, so it is alive while the tasks are
  // counted.
  std::thread extra([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  });
  // Exactly one more task, which holds only if nothing else starts a thread in the meantime.
  EXPECT_EQ(*CountSelfTasks(), *before + 1);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  // done is set under the lock before the notify, so the waiter cannot miss it; the join ends the
  // thread before the test returns.
  cv.notify_one();
  extra.join();
  EXPECT_GT(*CountOpenFds(), 2);
  EXPECT_GT(*MaxOpenFds(), 0u);
}

}  // namespace
}  // namespace agent::sys
