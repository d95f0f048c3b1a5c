// The log cleaner: the count rule, retention, the empty prefix, and the task's write-back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "config/config.h"
#include "cron/clean_log.h"
#include "log/log.h"
#include "log/log_file.h"
#include "test_util.h"
#include "testlib/manual_clock.h"
#include "testlib/process.h"

namespace agent::cron {
namespace {

using namespace std::chrono_literals;
using log::testing::ReadFile;
using log::testing::SetMtime;
using log::testing::TempDir;
using log::testing::WriteFile;
using Clock = std::chrono::system_clock;

const Clock::time_point kNow = Clock::from_time_t(1700000000);

std::vector<LogEntry> Fresh(const std::vector<std::string>& names) {
  std::vector<LogEntry> entries;
  for (const std::string& name : names) entries.push_back({name, kNow - 10s});
  return entries;
}

CleanSettings Settings(std::string prefix, int64_t logsize, int64_t total) {
  return {std::move(prefix), "", 3600, logsize, total};
}

TEST(RotationNumberTest, FromTheFourteenthByteOfTheStem) {
  EXPECT_EQ(RotationNumber("agent202403057.log"), 7.0);
  EXPECT_EQ(RotationNumber("agent2024030512.log.1"), 12.0);
  EXPECT_EQ(RotationNumber("agent20240305.log"), 0.0);   // exactly 13 bytes: empty text
  EXPECT_EQ(RotationNumber("agent20240305x.log"), 0.0);  // unreadable: 0
  EXPECT_EQ(RotationNumber("kelvane_202403053.log"), 3053.0);  // date digits with a long prefix
  EXPECT_EQ(RotationNumber("agent.log"), std::nullopt);  // shorter than 13 bytes: no number
  EXPECT_EQ(RotationNumber("agent2024"), std::nullopt);
}

TEST(PlanCleanLogTest, KeepsTheNewestNumbersWithinTheLimit) {
  std::vector<std::string> names;
  for (int i = 0; i <= 7; ++i) names.push_back("agent2024030" + std::to_string(50 + i) + ".log");
  names.push_back("other202403050.log");  // another prefix is never touched
  const CleanPlan plan = PlanCleanLog(Fresh(names), Settings("agent", 50, 200), kNow);
  EXPECT_TRUE(plan.expired.empty());
  EXPECT_EQ(plan.surplus, (std::vector<std::string>{"agent202403050.log", "agent202403051.log",
                                                    "agent202403052.log"}));
}

TEST(PlanCleanLogTest, LimitCases) {
  const std::vector<std::string> names = {"agent202403050.log", "agent202403051.log",
                                          "agent202403052.log", "agent.log"};
  // As many kept files as the limit: nothing goes.
  EXPECT_TRUE(PlanCleanLog(Fresh(names), Settings("agent", 50, 150), kNow).surplus.empty());
  // A size below 1 counts as 50: 100/50 = 2 files, numbers 0..2 differ from 2 by at most 2.
  EXPECT_TRUE(PlanCleanLog(Fresh(names), Settings("agent", 0, 100), kNow).surplus.empty());
  // Limit 1: number 0 is more than 1 below 2; the short name "agent.log" is not counted.
  EXPECT_EQ(PlanCleanLog(Fresh(names), Settings("agent", 50, 50), kNow).surplus,
            std::vector<std::string>{"agent202403050.log"});
  // Limit 0 deletes all but the largest.
  EXPECT_EQ(PlanCleanLog(Fresh(names), Settings("agent", 50, 0), kNow).surplus.size(), 2u);
}

TEST(PlanCleanLogTest, EmptyPrefixDeletesNothing) {
  std::vector<LogEntry> entries = Fresh({"a202403050.log", "a202403059.log"});
  entries.push_back({"old.log", kNow - 1000h});
  const CleanPlan plan = PlanCleanLog(entries, Settings("", 50, 0), kNow);
  EXPECT_TRUE(plan.expired.empty());
  EXPECT_TRUE(plan.surplus.empty());
}

TEST(PlanCleanLogTest, RetentionOfAtLeastAnHour) {
  const std::vector<LogEntry> entries = {
      {"agent202403050.log", kNow - 2h},
      {"agent202403051.log", kNow - 59min},
      {"agent202403052.log", kNow - 3600s},   // not more than the retention
      {"agent.log", kNow - 3601s},           // too short for a number, still expires
  };
  CleanSettings settings = Settings("agent", 50, 1000);
  settings.retention = 10;  // below 3600 counts as 3600
  EXPECT_EQ(PlanCleanLog(entries, settings, kNow).expired,
            (std::vector<std::string>{"agent202403050.log", "agent.log"}));
  settings.retention = 7201;
  EXPECT_TRUE(PlanCleanLog(entries, settings, kNow).expired.empty());
}

class CleanLogDirTest : public ::testing::Test {
 protected:
  void SetUp() override { log::InitLogger(logs.path(), "cleaner_", ".log", 0, "DEBUG"); }

  std::string LogText() {
    log::Flush();
    return ReadFile(logs / ("cleaner_" + log::DateText(Clock::now()) + "0.log"));
  }

  TempDir logs;  // the cleaner's own log lines
  TempDir dir;   // the directory it cleans
};

TEST_F(CleanLogDirTest, DeletesFromTheDirectoryAndLogsEachRemoval) {
  const std::time_t now = Clock::to_time_t(Clock::now());
  for (int i = 0; i <= 7; ++i) WriteFile(dir / ("agent20240305" + std::to_string(i) + ".log"), "x");
  WriteFile(dir / "agent_old.log", "x");
  SetMtime(dir / "agent_old.log", now - 7200);
  std::filesystem::create_directory(dir / "agent20240305999");  // directories are skipped

  CleanLogOnce({"agent", dir.path() + "/", 3600, 50, 200}, Clock::now());

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"agent202403053.log", "agent202403054.log",
                                            "agent202403055.log", "agent202403056.log",
                                            "agent202403057.log", "agent20240305999"}));
  const std::string text = LogText();
  for (const char* name : {"agent_old.log", "agent202403050.log", "agent202403052.log"}) {
    EXPECT_NE(text.find("[INFO][cron][CleanLog] remove log " + dir / name + " success\n"),
              std::string::npos)
        << text;
  }
}

TEST_F(CleanLogDirTest, MissingDirectoryIsLogged) {
  CleanLogOnce({"agent", dir / "missing", 3600, 50, 200}, Clock::now());
  EXPECT_NE(LogText().find("[ERROR][cron][CleanLog] read log dir failed: open " +
                           dir / "missing: "),
            std::string::npos);
}

// The task on a manual clock: a pass at once and one every 600 s, each at the clock's time.
TEST_F(CleanLogDirTest, TaskCleansOnItsClockAndWritesTheRetentionBack) {
  const std::time_t mtime = 1700000000;
  const std::string old = dir / "agent_old.log";
  WriteFile(old, "x");
  SetMtime(old, mtime);
  config::GlobalConfig record;
  record.log.logprefix = "agent";
  record.log.logdir = dir.path();
  record.log.logretention = 5;
  config::Set(record);

  testlib::ManualClock clock(Clock::from_time_t(mtime + 3000));
  const auto t0 = clock.Monotonic();
  std::jthread task([&clock](std::stop_token token) { CleanLog(token, clock); });
  ASSERT_TRUE(clock.AwaitSleepers(1));  // the first pass is done
  EXPECT_EQ(config::Get()->log.logretention, 3600);
  EXPECT_TRUE(std::filesystem::exists(old));  // 3000 s old
  EXPECT_EQ(clock.NextDeadline(), t0 + 600s);

  clock.Advance(600s);  // 3600 s old: not more than the retention
  ASSERT_TRUE(testlib::WaitFor([&] { return clock.NextDeadline() == t0 + 1200s; }, 10000ms));
  EXPECT_TRUE(std::filesystem::exists(old));
  clock.Advance(600s);  // 4200 s old
  EXPECT_TRUE(testlib::WaitFor([&] { return !std::filesystem::exists(old); }, 10000ms));
  task.request_stop();  // the 600-second sleep ends at once
  task.join();

  record.log.logprefix = "";  // without a prefix the setting is left alone
  config::Set(record);
  std::jthread idle([&clock](std::stop_token token) { CleanLog(token, clock); });
  idle.request_stop();
  idle.join();
  EXPECT_EQ(config::Get()->log.logretention, 5);
}

}  // namespace
}  // namespace agent::cron
