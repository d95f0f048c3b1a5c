#include "cron/history.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "common/task_list.h"
#include "config/config.h"
#include "testlib/manual_clock.h"
#include "testlib/process.h"
#include "toolkits/sys/kernel_release.h"

namespace agent::cron {
namespace {

using namespace std::chrono_literals;
using testlib::ManualClock;

std::vector<std::string> Names(const std::vector<common::NamedTask>& tasks) {
  std::vector<std::string> names;
  for (const common::NamedTask& t : tasks) names.push_back(t.name);
  return names;
}

void StartAll(common::TaskList& list, std::vector<common::NamedTask> tasks) {
  for (common::NamedTask& t : tasks) list.Start(t.name, std::move(t.body));
}

TEST(SamplerPauses, DefaultBelowOneWithoutWritingTheConfiguration) {
  config::GlobalConfig cfg;
  cfg.interval.net = 0;
  cfg.interval.agent = -3;
  cfg.transfer.interval = 0;
  config::Set(cfg);
  EXPECT_EQ(NetSamplerPause(), 60s);
  EXPECT_EQ(ProcessSamplerPause(), 10s);
  EXPECT_EQ(CommonProcessSamplerPause(), 30s);
  EXPECT_EQ(config::Get()->interval.net, 0);
  EXPECT_EQ(config::Get()->interval.agent, -3);
  EXPECT_EQ(config::Get()->transfer.interval, 0);

  config::Update([](config::GlobalConfig& c) {
    c.interval.net = 5;
    c.interval.agent = 7;
    c.transfer.interval = 1;
  });
  EXPECT_EQ(NetSamplerPause(), 5s);
  EXPECT_EQ(ProcessSamplerPause(), 7s);
  EXPECT_EQ(CommonProcessSamplerPause(), 1s);  // 1 / 2 is 0: never back to back
  config::Update([](config::GlobalConfig& c) { c.transfer.interval = 3; });
  EXPECT_EQ(CommonProcessSamplerPause(), 1s);
  config::Update([](config::GlobalConfig& c) { c.transfer.interval = 61; });
  EXPECT_EQ(CommonProcessSamplerPause(), 30s);
}

// On a manual clock: every sampler runs at once; the every-second samplers (in table order) once
// per second of the clock, a sampler task once per pause; a stop ends every task, followers too.
TEST(HistoryTasks, SamplersRunAtOnceThenAtTheirPace) {
  ManualClock clock;
  std::atomic<int> cpu{0}, disk{0}, net{0}, followerStops{0};
  std::vector<int> order;  // every-second samplers in call order
  std::mutex orderMu;
  std::vector<Sampler> everySecond = {
      {"cpu", [&] { ++cpu; std::lock_guard l(orderMu); order.push_back(1); }},
      {"disk", [&] { ++disk; std::lock_guard l(orderMu); order.push_back(2); }}};
  std::vector<SamplerTask> tasks = {{"sample-net", [&](std::stop_token) { ++net; }, [] { return 5s; }}};
  std::vector<common::NamedTask> followers = {{"follow", [&](std::stop_token stop) {
                                                 clock.SleepUntil(stop, clock.Monotonic() + 24h);
                                                 ++followerStops;
                                               }}};
  std::vector<common::NamedTask> named =
      HistoryTasksFrom(clock, everySecond, tasks, std::move(followers));
  EXPECT_EQ(Names(named), (std::vector<std::string>{"history", "sample-net", "follow"}));

  const auto t0 = clock.Monotonic();
  common::TaskList list;
  StartAll(list, std::move(named));
  ASSERT_TRUE(clock.AwaitSleepers(3));
  EXPECT_EQ(cpu.load(), 1);
  EXPECT_EQ(net.load(), 1);
  EXPECT_EQ(clock.NextDeadline(), t0 + 1s);

  // Second by second up to 5 s: the history task samples once per second, the net task once.
  for (int second = 1; second <= 5; ++second) {
    clock.Advance(1s);
    ASSERT_TRUE(testlib::WaitFor([&] { return cpu.load() == second + 1; }, 10000ms)) << second;
    ASSERT_TRUE(testlib::WaitFor(
        [&] { return clock.NextDeadline() == t0 + std::chrono::seconds(second + 1); }, 10000ms));
  }
  EXPECT_TRUE(testlib::WaitFor([&] { return net.load() == 2; }, 10000ms));
  EXPECT_EQ(disk.load(), cpu.load());
  EXPECT_EQ(cpu.load(), 6);

  EXPECT_TRUE(list.StopAll(5000ms));
  EXPECT_EQ(followerStops.load(), 1);
  std::lock_guard l(orderMu);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{1, 2, 1, 2}));
}

// The host's samplers fill the histories they were given: one second of the clock apart, the CPU
// history has its pair, and the disk and interface samples carry the clock's time.
TEST(HistoryTasks, HostSamplersFillTheGivenHistories) {
  config::GlobalConfig cfg;
  cfg.interval.net = 1;
  config::Set(cfg);
  ManualClock clock;
  funcs::Histories histories;
  std::vector<common::NamedTask> named =
      HistoryTasks(clock, histories, sys::KernelRelease().value_or(""));
  EXPECT_EQ(Names(named), (std::vector<std::string>{"history", "sample-net", "sample-proc",
                                                    "sample-commproc", "klog-follow"}));
  named.pop_back();  // the kernel-log follower has tests of its own (funcs_klog)

  const auto t0 = clock.Monotonic();
  common::TaskList list;
  StartAll(list, std::move(named));
  // All have sampled once (the process sampler is measuring the agent until 1 s).
  ASSERT_TRUE(clock.AwaitSleepers(4));
  EXPECT_FALSE(histories.cpu.Prepared());
  clock.Advance(1s);
  // All have woken (no sleeper is left at 1 s), and history and sample-net have sampled again
  // (sleepers at 2 s), the process sampler is in its pause.
  ASSERT_TRUE(testlib::WaitFor([&] { return clock.NextDeadline() == t0 + 2s; }, 10000ms));
  ASSERT_TRUE(clock.AwaitSleepers(4));
  EXPECT_TRUE(histories.cpu.Prepared());
  // The process sampler measured the agent over that second.
  ASSERT_TRUE(testlib::WaitFor(
      [&] { return histories.processCpu.Find(static_cast<int32_t>(getpid())).has_value(); },
      10000ms));
  EXPECT_TRUE(list.StopAll(5000ms));

  const auto second = clock.Now();
  for (const auto& [iface, pair] : histories.net.Snapshot()) {
    ASSERT_TRUE(pair[0]) << iface;
    EXPECT_EQ(pair[0]->TS, second) << iface;
    if (pair[1]) {
      EXPECT_EQ(pair[1]->TS, second - 1s) << iface;
    }
  }
  EXPECT_FALSE(histories.net.Snapshot().empty());  // every Linux host has "lo"
  for (const auto& [device, pair] : histories.disk.Snapshot()) {
    ASSERT_TRUE(pair[0]) << device;
    EXPECT_EQ(pair[0]->TS, second) << device;
  }
}

}  // namespace
}  // namespace agent::cron
