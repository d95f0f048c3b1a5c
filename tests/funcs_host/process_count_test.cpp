/*
 * Tests ProcessPercent over fixture /proc trees. It sends the share of tasks against the limit,
 * rounded, and then the task count. When a task directory cannot be listed, it logs at two levels
 * and returns nothing.
 */
#include "funcs/process_count.h"

#include <gtest/gtest.h>

#include "collector_values.h"
#include "fixture_root.h"
#include "testlib/log_capture.h"

namespace agent::funcs {
namespace {

TEST(ProcessPercent, PercentThenCount) {
  // 7 tasks of 32768: 0.0214 % is sent as 0.
  ExpectValues(ProcessPercent(HostFixture("tasks")),
               {{"sys.host.process.count.percent", 0}, {"sys.host.process.count", 7}});
}

TEST(ProcessPercent, UnlistableTaskDirectoryGivesNothingAndTheNextRunIsIndependent) {
  size_t mark = testlib::LogCapture::Get().Mark();
  EXPECT_TRUE(ProcessPercent(HostFixture("tasks_unlistable")).empty());
  std::string log = testlib::LogCapture::Get().Since(mark);
  EXPECT_NE(log.find("[sys][ProcessPercentThread] read file /proc/77/task error"),
            std::string::npos);
  EXPECT_NE(log.find("[funcs][ProcessPercent] get process percent failed:"), std::string::npos);
  // A good tree right after the failure gives both values again, so a failure leaves no state
  // behind that changes the next run.
  EXPECT_EQ(ProcessPercent(HostFixture("tasks")).size(), 2u);
}

}  // namespace
}  // namespace agent::funcs
