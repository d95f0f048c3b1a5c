#include "toolkits/sys/task_count.h"

#include <gtest/gtest.h>

#include "fixture_root.h"

namespace agent::sys {
namespace {

TEST(ProcessPercentThread, CountsEveryTaskOfEveryProcess) {
  std::string error;
  std::optional<Process> process = ProcessPercentThread(&error, HostFixture("tasks"));
  ASSERT_TRUE(process) << error;
  EXPECT_EQ(process->Count, 7);  // 1 + 4 + 1 + 1; non-numeric entries are not processes
  EXPECT_DOUBLE_EQ(process->UsedPercent, 7 * 100.0 / 32768);
}

TEST(ProcessPercentThread, ProcessEndedDuringTheScanIsSkipped) {
  std::string error;
  std::optional<Process> process = ProcessPercentThread(&error, HostFixture("tasks_vanished"));
  ASSERT_TRUE(process) << error;
  EXPECT_EQ(process->Count, 7);  // process 77 has no task directory left
}

TEST(ProcessPercentThread, UnlistableTaskDirectoryFailsTheWholeCount) {
  std::string error;  // proc/77/task is a file: not a process that ended
  EXPECT_FALSE(ProcessPercentThread(&error, HostFixture("tasks_unlistable")));
  EXPECT_NE(error.find("77/task"), std::string::npos) << error;
}

TEST(ProcessPercentThread, MissingPidMaxIsAnError) {
  std::string error;
  EXPECT_FALSE(ProcessPercentThread(&error, HostFixture("cpu64")));
  EXPECT_NE(error.find("pid_max"), std::string::npos) << error;
}

TEST(ProcessPercentThread, ThisHost) {
  std::string error;
  std::optional<Process> process = ProcessPercentThread(&error);
  ASSERT_TRUE(process) << error;
  EXPECT_GE(process->Count, 1);  // this test's own thread at least
  EXPECT_GT(process->UsedPercent, 0);
  EXPECT_LT(process->UsedPercent, 100);
}

}  // namespace
}  // namespace agent::sys
