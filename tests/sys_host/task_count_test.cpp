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

TEST(ProcessPercentThread, ProcessEndedDuringTheScanFailsTheWholeCount) {
  std::string error;
  EXPECT_FALSE(ProcessPercentThread(&error, HostFixture("tasks_vanished")));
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
  // A process may end between the listing of /proc and of its task directory; retry a little.
  for (int i = 0; i < 5 && !process; ++i) process = ProcessPercentThread(&error);
  ASSERT_TRUE(process) << error;
  EXPECT_GE(process->Count, 1);  // this test's own thread at least
  EXPECT_GT(process->UsedPercent, 0);
  EXPECT_LT(process->UsedPercent, 100);
}

}  // namespace
}  // namespace agent::sys
