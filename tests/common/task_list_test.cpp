/*
 * Tests TaskList, which runs each named body on its own thread with a stop_token and lists the
 * names in start order. StopAll requests a stop and waits up to a bound, stopping the newest task
 * first, and returns false if a task outlasts that bound. A body that throws is reported on stderr
 * and started again after one second, unless it threw while being asked to stop. The bodies loop
 * on RealClock().SleepFor(token, 1h) and leave the loop once it returns false after a stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/task_list.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// Reads the kernel's name for the thread; the name is empty if the file cannot be read.
std::string ThreadName(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(TaskListTest, TasksRunOnNamedThreadsAndStopNewestFirst) {
  std::mutex mu;
  std::vector<std::string> ended;
  std::vector<std::string> names;
  {
    common::TaskList tasks;
    for (const std::string name : {"pool-transfer", "send", "collect-cpu-and-more"}) {
      tasks.Start(name, [&, name](std::stop_token token) {
        {
          std::lock_guard lock(mu);
          // The /proc path needs the kernel thread id, which std::thread::id does not give.
          names.push_back(ThreadName(static_cast<pid_t>(syscall(SYS_gettid))));
        }
        while (common::RealClock().SleepFor(token, 1h)) {
        }
        std::lock_guard lock(mu);
        ended.push_back(name);
      });
    }
    EXPECT_EQ(tasks.Names(),
              (std::vector<std::string>{"pool-transfer", "send", "collect-cpu-and-more"}));
    EXPECT_TRUE(tasks.StopAll(5s));
  }
  // The order is the reverse of the start order, because the newest task is stopped first.
  EXPECT_EQ(ended, (std::vector<std::string>{"collect-cpu-and-more", "send", "pool-transfer"}));
  std::sort(names.begin(), names.end());
  // Sorted because the threads record their names in any order; Linux keeps 15 bytes of a thread
  // name, so "collect-cpu-and-more" reads as "collect-cpu-and".
  EXPECT_EQ(names, (std::vector<std::string>{"collect-cpu-and", "pool-transfer", "send"}));
}

TEST(TaskListTest, StopAllGivesUpOnATaskThatOutlastsTheBoundAndStopsTheRest) {
  std::atomic<bool> release{false};
  std::atomic<bool> olderStopped{false};
  common::TaskList tasks;
  tasks.Start("older", [&](std::stop_token token) {
    while (common::RealClock().SleepFor(token, 1h)) {
    }
    olderStopped = true;
  });
  tasks.Start("stubborn", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  // stubborn ignores its token, so the 50 ms bound passes and StopAll returns false.
  EXPECT_FALSE(tasks.StopAll(50ms));
  // The older task was still asked to stop once the bound had passed.
  for (int i = 0; i < 5000 && !olderStopped; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(olderStopped);
  // A task started after the stop begins with its token stopped.
  std::atomic<bool> lateSawStop{false};
  // Started after a stop was requested, this task sees stop_requested() as true at once.
  tasks.Start("late", [&](std::stop_token token) { lateSawStop = token.stop_requested(); });
  release = true;
  // Once released, stubborn returns, so every task ends within the bound.
  EXPECT_TRUE(tasks.StopAll(5s));
  EXPECT_TRUE(lateSawStop);
}

// A body that throws is reported and runs again; one that throws while it is asked to stop is not
// started again, and neither ends the process.
TEST(TaskListTest, ABodyThatThrowsIsReportedAndStartedAgain) {
  std::atomic<int> runs{0};
  std::atomic<bool> secondRunning{false};
  common::TaskList tasks;
  testing::internal::CaptureStderr();
  tasks.Start("flaky", [&](std::stop_token token) {
    // The first run throws; the report checked below includes the one-second restart delay.
    if (++runs == 1) throw std::runtime_error("bad line 7");
    secondRunning = true;
    while (common::RealClock().SleepFor(token, 1h)) {
    }
    throw 42;  // on the way out: reported, not run again
  });
  for (int i = 0; i < 5000 && !secondRunning; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(secondRunning);
  EXPECT_TRUE(tasks.StopAll(5s));
  const std::string report = testing::internal::GetCapturedStderr();
  // Two runs only: the exception thrown while stopping does not cause a third.
  EXPECT_EQ(runs, 2);
  EXPECT_NE(report.find("task flaky failed: bad line 7; it starts again in 1 s\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("task flaky failed: unknown exception"), std::string::npos) << report;
}

}  // namespace
}  // namespace agent
