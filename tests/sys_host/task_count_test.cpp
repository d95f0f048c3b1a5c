#include "toolkits/sys/task_count.h"

#include <gtest/gtest.h>

#include "fixture_root.h"

namespace agent::sys {
namespace {

TEST(ProcessPercentThread, CountsEveryTaskOfEveryProcess) {
  const common::Result<Process> process = ProcessPercentThread(HostFixture("tasks"));
  ASSERT_TRUE(process.ok()) << process.message();
  EXPECT_EQ(process->Count, 7);  // 1 + 4 + 1 + 1; non-numeric entries are not processes
  EXPECT_DOUBLE_EQ(process->UsedPercent, 7 * 100.0 / 32768);
}

TEST(ProcessPercentThread, ProcessEndedDuringTheScanIsSkipped) {
  const common::Result<Process> process = ProcessPercentThread(HostFixture("tasks_vanished"));
  ASSERT_TRUE(process.ok()) << process.message();
  EXPECT_EQ(process->Count, 7);  // process 77 has no task directory left
}

TEST(ProcessPercentThread, UnlistableTaskDirectoryFailsTheWholeCount) {
  // proc/77/task is a file: not a process that ended
  const common::Result<Process> process = ProcessPercentThread(HostFixture("tasks_unlistable"));
  EXPECT_FALSE(process.ok());
  EXPECT_NE(process.message().find("77/task"), std::string::npos) << process.message();
}

TEST(ProcessPercentThread, MissingPidMaxIsAnError) {
  const common::Result<Process> process = ProcessPercentThread(HostFixture("cpu64"));
  EXPECT_FALSE(process.ok());
  EXPECT_NE(process.message().find("pid_max"), std::string::npos) << process.message();
}

TEST(ProcessPercentThread, ThisHost) {
  const common::Result<Process> process = ProcessPercentThread();
  ASSERT_TRUE(process.ok()) << process.message();
  EXPECT_GE(process->Count, 1);  // this test's own thread at least
  EXPECT_GT(process->UsedPercent, 0);
  EXPECT_LT(process->UsedPercent, 100);
}

}  // namespace
}  // namespace agent::sys
