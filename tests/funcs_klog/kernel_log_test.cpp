#include "funcs/kernel_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "collector_values.h"
#include "funcs/gauges.h"
#include "funcs/kernel_record.h"
#include "testlib/log_capture.h"
#include "testlib/manual_clock.h"
#include "testlib/process.h"
#include "testlib/time_zone.h"

namespace agent::funcs {
namespace {

constexpr int64_t k20240120 = 1705708800;  // 2024-01-20 00:00:00 UTC
constexpr int64_t kJan15At10 = 1705312800;  // 2024-01-15 10:00:00 UTC

config::KlogConf klogRule(const std::string& name, const std::string& shortName) {
  return {7, name, "", shortName};
}

void ExpectTagged(const MetricValues& got, const std::vector<std::pair<std::string, double>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].metric(), "sys.host.kernel.log");
    EXPECT_EQ(got[i].tags(), want[i].first) << i;
    EXPECT_EQ(got[i].value(), want[i].second) << i;
    EXPECT_EQ(got[i].metrictype(), "gauge");
  }
}

TEST(KernelLog, ReportsEachMatchThenZero) {
  KernelLogAlarm alarm;
  const std::vector<config::KlogConf> rules = {klogRule("I/O error", "disk"),
                                               klogRule("Out of memory", "oom")};
  alarm.appendData("I/O error");
  alarm.appendData("gone rule");  // no longer in the list: dropped
  alarm.appendData("I/O error");
  ExpectTagged(KernelLog(alarm, rules), {{"type=disk", 1}, {"type=disk", 1}, {"type=oom", 0}});
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().kernelLog, {"disk"}), 1);
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().kernelLog, {"oom"}), 0);

  ExpectTagged(KernelLog(alarm, rules), {{"type=disk", 0}, {"type=oom", 0}});
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().kernelLog, {"disk"}), 0);

  alarm.appendData("I/O error");
  // No rules: nothing reported, and the record is emptied.
  EXPECT_TRUE(KernelLog(alarm, std::vector<config::KlogConf>{}).empty());
  ExpectTagged(KernelLog(alarm, rules), {{"type=disk", 0}, {"type=oom", 0}});
}

TEST(KernelLogAlarm, KeepsABoundedNumberOfMatchesPerPeriod) {
  KernelLogAlarm alarm;
  for (size_t i = 0; i < KernelLogAlarm::kMaxItems + 5; ++i) alarm.appendData("r");
  EXPECT_EQ(alarm.TakeItems().size(), KernelLogAlarm::kMaxItems);
  EXPECT_EQ(alarm.dropped(), 5u);
  alarm.appendData("r");
  EXPECT_EQ(alarm.TakeItems().size(), 1u);
}

// A list is compiled once per change; a snapshot taken before a change stays as it was.
TEST(KlogRuleSet, PublishesWholeListsAndCompilesOnlyChanges) {
  KlogRuleSet rules;
  EXPECT_FALSE(rules.Published());
  EXPECT_EQ(rules.Version(), 0u);
  EXPECT_TRUE(rules.Snapshot()->rules().empty());

  EXPECT_TRUE(rules.Publish({}));  // the first list counts even when empty
  EXPECT_TRUE(rules.Published());
  const std::shared_ptr<const KlogMatcher> empty = rules.Snapshot();
  EXPECT_TRUE(rules.Publish({klogRule("I/O error", "disk")}));
  const uint64_t version = rules.Version();
  const std::shared_ptr<const KlogMatcher> disk = rules.Snapshot();
  EXPECT_FALSE(rules.Publish({klogRule("I/O error", "disk")}));  // the same list again
  EXPECT_EQ(rules.Version(), version);
  EXPECT_EQ(rules.Snapshot(), disk);  // not compiled again
  EXPECT_TRUE(empty->rules().empty());
  EXPECT_EQ(disk->FirstMatch("blk_update_request: I/O error, dev sda"), "I/O error");
}

// The follower on a temporary system log: a record file ahead of the first lines, appends, and a
// rotation.
class FollowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rules_.Publish({klogRule("I/O error", "disk")});
    follow_.klogFile = dir_ / "messages";
    follow_.recordFile = KernelRecordPath(dir_.path());
  }
  void TearDown() override {
    if (task_.joinable()) {
      task_.request_stop();
      task_.join();
    }
  }
  void Start() {
    task_ = std::jthread([this](std::stop_token token) {
      CollectKernelLog(token, clock_, alarm_, rules_, follow_);
    });
  }
  static std::string line(int second, const std::string& rest) {
    return "Jan 15 10:00:0" + std::to_string(second) + " host1 " + rest + "\n";
  }
  void Append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
  }
  // Waits until the record file holds the time of 10:00:0<second>.
  bool AwaitRecord(int second) {
    const std::string want = std::to_string(kJan15At10 + second);
    return testlib::WaitFor(
        [&] {
          return std::filesystem::exists(follow_.recordFile) &&
                 testlib::ReadFile(follow_.recordFile) == want;
        },
        std::chrono::seconds(5));
  }

  testlib::ScopedTimeZone utc_{"UTC"};
  testlib::ManualClock clock_{common::Clock::WallTime(std::chrono::seconds(k20240120))};
  testlib::TempDir dir_;
  KernelLogFollow follow_;
  KernelLogAlarm alarm_;
  KlogRuleSet rules_;
  std::jthread task_;
};

// Before any rule list has come the log is not read and the collector reports nothing.
TEST(KernelLogWithoutRules, LogNotReadAndNothingReported) {
  testlib::TempDir dir;
  KernelLogFollow follow{dir / "messages", KernelRecordPath(dir.path())};
  testlib::WriteFile(follow.klogFile, "Jan 15 10:00:00 host1 kernel: I/O error\n");
  testlib::ManualClock clock;
  KernelLogAlarm alarm;
  const KlogRuleSet rules;
  std::jthread task([&](std::stop_token t) { CollectKernelLog(t, clock, alarm, rules, follow); });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock.AwaitSleepers(1));  // looking for the rule list every 3 seconds
    clock.Advance(follow.rulesPoll);
  }
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_FALSE(std::filesystem::exists(follow.recordFile));
  EXPECT_TRUE(alarm.TakeItems().empty());
  EXPECT_TRUE(KernelLog(alarm, rules).empty());
}

TEST_F(FollowerTest, RecordInTheFutureAppendsAndRotation) {
  // Handled before a restart up to 10:00:02: older lines are ignored, that second is handled
  // again.
  testlib::WriteFile(follow_.recordFile, std::to_string(kJan15At10 + 2));
  testlib::WriteFile(follow_.klogFile, line(0, "kernel: sd 0:0:0:0: I/O error") +
                                           line(1, "kernel: I/O error again") +
                                           line(2, "kernel: I/O error at the recorded second") +
                                           line(3, "sshd[1]: I/O error in a user name") +
                                           line(4, "kernel: all fine"));
  Start();
  ASSERT_TRUE(AwaitRecord(4));
  EXPECT_EQ(alarm_.TakeItems(), std::vector<std::string>{"I/O error"});

  Append(follow_.klogFile, line(5, "kernel: I/O error, dev sdb"));
  ASSERT_TRUE(AwaitRecord(5));
  EXPECT_EQ(alarm_.TakeItems(), std::vector<std::string>{"I/O error"});

  // Rotation by rename: a last line appended to the old file, then the new file from its start.
  Append(follow_.klogFile, line(6, "kernel: quiet line"));
  std::filesystem::rename(follow_.klogFile, follow_.klogFile + ".1");
  testlib::WriteFile(follow_.klogFile, line(7, "kernel: I/O error after rotation"));
  ASSERT_TRUE(AwaitRecord(7));
  EXPECT_EQ(alarm_.TakeItems(), std::vector<std::string>{"I/O error"});

  // A new rule list is in force from the next line on.
  rules_.Publish({klogRule("soft lockup", "cpu")});
  Append(follow_.klogFile, line(8, "kernel: watchdog: BUG: soft lockup - CPU#1 stuck") +
                               line(9, "kernel: I/O error under the old rules"));
  ASSERT_TRUE(AwaitRecord(9));
  EXPECT_EQ(alarm_.TakeItems(), std::vector<std::string>{"soft lockup"});

  // The stop is answered within a second.
  const auto asked = std::chrono::steady_clock::now();
  task_.request_stop();
  task_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
}

TEST_F(FollowerTest, MissingLogIsAwaitedWithOneLine) {
  auto& log = testlib::LogCapture::Get();
  const size_t mark = log.Mark();
  Start();
  const std::string waiting = follow_.klogFile + " does not exist, waiting for it";
  ASSERT_TRUE(testlib::WaitFor([&] { return log.Since(mark).find(waiting) != std::string::npos; },
                               std::chrono::seconds(5)));
  testlib::WriteFile(dir_ / "other.log", "unrelated\n");  // the directory changes meanwhile
  testlib::WriteFile(follow_.klogFile, line(1, "kernel: I/O error"));
  ASSERT_TRUE(AwaitRecord(1));
  EXPECT_EQ(alarm_.TakeItems(), std::vector<std::string>{"I/O error"});
  const std::string logged = log.Since(mark);
  EXPECT_EQ(logged.find(waiting), logged.rfind(waiting)) << "logged more than once";
}

}  // namespace
}  // namespace agent::funcs
