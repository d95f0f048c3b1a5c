#include "cron/history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "testlib/process.h"

namespace agent::cron {
namespace {

using namespace std::chrono_literals;

TEST(SamplerPauses, WriteTheDefaultBackWhenBelowOne) {
  config::GlobalConfig cfg;
  cfg.interval.net = 0;
  cfg.interval.agent = -3;
  cfg.transfer.interval = 0;
  config::Set(cfg);
  EXPECT_EQ(NetSamplerPause(), 60s);
  EXPECT_EQ(ProcessSamplerPause(), 10s);
  EXPECT_EQ(CommonProcessSamplerPause(), 30s);
  EXPECT_EQ(config::Get()->interval.net, 60);
  EXPECT_EQ(config::Get()->interval.agent, 10);
  EXPECT_EQ(config::Get()->transfer.interval, 60);

  config::Update([](config::GlobalConfig& c) {
    c.interval.net = 5;
    c.interval.agent = 7;
    c.transfer.interval = 1;
  });
  EXPECT_EQ(NetSamplerPause(), 5s);
  EXPECT_EQ(ProcessSamplerPause(), 7s);
  EXPECT_EQ(CommonProcessSamplerPause(), 0s);  // back to back
  config::Update([](config::GlobalConfig& c) { c.transfer.interval = 61; });
  EXPECT_EQ(CommonProcessSamplerPause(), 30s);
}

TEST(History, SamplersRunAtOnceThenAtTheirPace) {
  std::atomic<int> cpu{0}, disk{0}, net{0}, followerStops{0};
  std::vector<int> order;  // every-second samplers in call order (history thread only)
  std::mutex orderMu;
  std::vector<Sampler> everySecond = {
      {"cpu", [&] { ++cpu; std::lock_guard l(orderMu); order.push_back(1); }},
      {"disk", [&] { ++disk; std::lock_guard l(orderMu); order.push_back(2); }}};
  std::vector<SamplerTask> tasks = {{"net", [&] { ++net; }, [] { return 0s; }}};
  std::vector<FollowerTask> followers = {[&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
    ++followerStops;
  }};
  {
    std::jthread history([&](std::stop_token stop) {
      runHistory(stop, everySecond, tasks, followers);
    });
    ASSERT_TRUE(testlib::WaitFor([&] { return cpu >= 2 && net >= 5; }, 3000ms));
  }
  EXPECT_EQ(followerStops.load(), 1);
  EXPECT_GE(cpu.load(), 2);
  EXPECT_LE(cpu.load(), 3);  // once at start, then once a second
  EXPECT_EQ(disk.load(), cpu.load());
  std::lock_guard l(orderMu);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{1, 2, 1, 2}));
}

TEST(InitDataHistory, EndsWithItsTasksWhenStopped) {
  config::GlobalConfig cfg;
  cfg.interval.net = 1;
  cfg.interval.agent = 1;
  cfg.transfer.interval = 2;
  config::Set(cfg);
  const auto began = std::chrono::steady_clock::now();
  {
    std::jthread history(InitDataHistory);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
}  // namespace agent::cron
