#include "cron/collect.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "config/config.h"
#include "cron/counters.h"
#include "testlib/log_capture.h"

namespace agent::cron {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const auto* const logEnv =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

// Collects what the collection tasks hand over.
struct SinkRecorder {
  std::mutex mu;
  std::vector<std::vector<funcs::MetricValue>> passes;

  SinkRecorder() {
    SetValueSink([this](std::vector<funcs::MetricValue>&& values) {
      std::lock_guard lock(mu);
      passes.push_back(std::move(values));
      return passes.back().size();
    });
  }
  ~SinkRecorder() { SetValueSink(nullptr); }
  size_t size() {
    std::lock_guard lock(mu);
    return passes.size();
  }
};

funcs::Collector returning(std::string name, funcs::CollectorResult result) {
  return {std::move(name), [result] { return result; }};
}

void setConfig(const std::string& ip, bool enabled) {
  config::GlobalConfig cfg;
  cfg.ip = ip;
  cfg.transfer.enabled = enabled;
  config::Set(cfg);
}

TEST(NextTick, KeepsAtMostOnePendingTick) {
  const SteadyClock::time_point start{};
  const auto period = 10s;
  EXPECT_EQ(NextTick(start, period, start), start + 10s);
  EXPECT_EQ(NextTick(start, period, start + 5s), start + 10s);
  EXPECT_EQ(NextTick(start, period, start + 10s), start + 20s);
  EXPECT_EQ(NextTick(start, period, start + 35s), start + 40s);

  // A consumer whose passes take 25 s, 1 s and 1 s: the first tick comes at 10 s; the pass
  // outlasts the period, so the pending tick (20 s) is taken at once at 35 s and the one at 30 s
  // is dropped; then the grid goes on at 40 s.
  std::vector<SteadyClock::duration> taken;
  SteadyClock::time_point now = start, next = start + period;
  for (auto pass : {25s, 1s, 1s}) {
    now = std::max(now, next);
    taken.push_back(now - start);
    next = NextTick(start, period, now);
    now += pass;
  }
  EXPECT_EQ(taken, (std::vector<SteadyClock::duration>{10s, 35s, 40s}));
}

TEST(CollectPass, StampsEveryValueWithTickIpAndInterval) {
  setConfig("10.0.0.5", true);
  SinkRecorder sink;
  const auto tick = std::chrono::system_clock::time_point(1700000000s + 900ms);
  const int64_t before = Counters().BuiltInProcesNum.load();
  const size_t mark = testlib::LogCapture::Get().Mark();

  std::vector<funcs::Collector> fs = {
      returning("First", funcs::MetricValues{funcs::NewMetricValue("a", 1.25, "gauge"),
                                            funcs::NewMetricValue("b", 2, "gauge", {"x=y"})}),
      returning("Nil", std::nullopt),
      returning("Empty", funcs::MetricValues{}),
      {"Throws", []() -> funcs::CollectorResult { throw std::runtime_error("parse"); }},
      {"Slow",
       [] {
         std::this_thread::sleep_for(1100ms);  // the stamp is the tick, not the time of the call
         return funcs::CollectorResult(funcs::MetricValues{funcs::NewMetricValue("c", 3, "gauge")});
       }},
  };
  EXPECT_EQ(collectPass(30, fs, tick), 3);

  ASSERT_EQ(sink.size(), 1u);
  const auto& values = sink.passes[0];
  ASSERT_EQ(values.size(), 3u);
  const char* metrics[] = {"a", "b", "c"};
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].metric(), metrics[i]);
    EXPECT_EQ(values[i].endpoint(), "10.0.0.5");
    EXPECT_EQ(values[i].timestamp(), 1700000000);
    EXPECT_EQ(values[i].frequency(), 30);
  }
  EXPECT_EQ(values[0].value(), 1.2);
  EXPECT_EQ(values[1].tags(), "x=y");
  EXPECT_EQ(Counters().BuiltInProcesNum.load() - before, 3);
  EXPECT_GE(Counters().BuiltInCurrentLatency.load(), 1100);
  EXPECT_GE(Counters().BuiltInMaxLatency.load(), 1100);
  EXPECT_NEAR(Counters().LastUploadTime.load(),
              std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count(), 2);

  const std::string log = testlib::LogCapture::Get().Since(mark);
  EXPECT_NE(log.find("[cron][collect] items is nil, func name: agent/funcs.Nil"),
            std::string::npos) << log;
  EXPECT_NE(log.find("[cron][collect] items is nil, func name: agent/funcs.Throws"),
            std::string::npos) << log;
  EXPECT_NE(log.find("[cron][collect] items length is 0, func name: agent/funcs.Empty"),
            std::string::npos) << log;
}

TEST(CollectPass, NothingToQueueLeavesCountersAndSinkAlone) {
  setConfig("10.0.0.5", true);
  SinkRecorder sink;
  Counters().LastUploadTime.store(5);
  const int64_t before = Counters().BuiltInProcesNum.load();
  EXPECT_EQ(collectPass(60, {returning("Nil", std::nullopt), returning("Empty", {{}})},
                        std::chrono::system_clock::now()),
            0);
  EXPECT_EQ(sink.size(), 0u);
  EXPECT_EQ(Counters().BuiltInProcesNum.load(), before);
  EXPECT_EQ(Counters().LastUploadTime.load(), 5);
}

TEST(CollectPass, MaxLatencyOnlyGrows) {
  RecordPassLatency(500000);
  RecordPassLatency(3);
  EXPECT_EQ(Counters().BuiltInCurrentLatency.load(), 3);
  EXPECT_EQ(Counters().BuiltInMaxLatency.load(), 500000);
}

TEST(CollectTask, RunsOnItsTickerUntilStopped) {
  setConfig("10.0.0.5", true);
  SinkRecorder sink;
  std::vector<funcs::Collector> fs = {
      returning("One", funcs::MetricValues{funcs::NewMetricValue("one", 1, "gauge")})};
  const auto began = SteadyClock::now();
  {
    std::jthread task([&fs](std::stop_token stop) { collect(stop, 1, fs); });
    ASSERT_TRUE(testlib::WaitFor([&] { return sink.size() >= 2; }, 5000ms));
  }  // stops and joins
  const auto took = SteadyClock::now() - began;
  EXPECT_GE(took, 2s);  // first tick one period after the (0 s) start delay, then every second
  std::lock_guard lock(sink.mu);
  EXPECT_NE(sink.passes[0][0].timestamp(), sink.passes[1][0].timestamp());
  EXPECT_EQ(sink.passes[1][0].frequency(), 1);
}

TEST(Collect, TransferDisabledStartsNothing) {
  setConfig("10.0.0.5", false);
  const size_t mark = testlib::LogCapture::Get().Mark();
  const auto began = SteadyClock::now();
  std::vector<std::jthread> tasks = Collect();
  EXPECT_GE(SteadyClock::now() - began, 1s);
  EXPECT_TRUE(tasks.empty());
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find("[cron][Collect] transfer is disable"),
            std::string::npos);
}

TEST(Collect, OneTaskPerGroupAndAStopEndsThem) {
  setConfig("10.0.0.5", true);
  funcs::BuildMappers();
  std::vector<std::jthread> tasks = Collect();
  EXPECT_EQ(tasks.size(), funcs::Mappers().size());
  for (auto& t : tasks) t.request_stop();
  tasks.clear();  // joins; a task sleeping in its start delay ends at once

  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(Collect(stop.get_token()).empty());
}

}  // namespace
}  // namespace agent::cron
