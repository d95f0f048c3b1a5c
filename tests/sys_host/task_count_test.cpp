#include "toolkits/sys/task_count.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "fixture_root.h"
#include "testlib/process.h"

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

TEST(ProcessPercentThread, LinkCountEqualsTheListingOnThisKernel) {
  // A root whose /proc holds this process only (a link to the real entry), while three extra
  // threads are parked: both ways of counting read the kernel's own task directory.
  testlib::TempDir root;
  std::filesystem::create_directories(root / "proc/sys/kernel");
  testlib::WriteFile(root / "proc/sys/kernel/pid_max", "4194304\n");
  const std::string pid = std::to_string(::getpid());
  std::filesystem::create_directory_symlink("/proc/" + pid, root / ("proc/" + pid));

  std::latch release(1);
  std::latch parked(3);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      parked.count_down();
      release.wait();
    });
  }
  parked.wait();
  const common::Result<Process> byLinks = ProcessPercentThread(root.path(), TaskCounting::kLinkCount);
  const common::Result<Process> byListing = ProcessPercentThread(root.path(), TaskCounting::kListing);
  release.count_down();
  ASSERT_TRUE(byLinks.ok()) << byLinks.message();
  ASSERT_TRUE(byListing.ok()) << byListing.message();
  EXPECT_GE(byListing->Count, 4);  // this thread and the three parked ones at least
  EXPECT_EQ(byLinks->Count, byListing->Count);
}

}  // namespace
}  // namespace agent::sys
