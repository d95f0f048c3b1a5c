#include "cron/collect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/task_list.h"
#include "config/config.h"
#include "cron/counters.h"
#include "testlib/log_capture.h"
#include "testlib/manual_clock.h"

namespace agent::cron {
namespace {

using namespace std::chrono_literals;
using testlib::ManualClock;
using MonoTime = common::Clock::MonoTime;

const auto* const logEnv =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

// Collects what the collection tasks hand over.
struct SinkRecorder {
  std::mutex mu;
  std::vector<std::vector<funcs::MetricValue>> passes;

  ValueSink Sink() {
    return [this](std::vector<funcs::MetricValue>&& values) {
      std::lock_guard lock(mu);
      passes.push_back(std::move(values));
      return passes.back().size();
    };
  }
  size_t size() {
    std::lock_guard lock(mu);
    return passes.size();
  }
};

funcs::Collector returning(std::string name, funcs::CollectorResult result) {
  return {std::move(name), [result] { return result; }};
}

int64_t unixSeconds(common::Clock::WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

void setConfig(const std::string& ip, bool enabled) {
  config::GlobalConfig cfg;
  cfg.ip = ip;
  cfg.transfer.enabled = enabled;
  config::Set(cfg);
}

TEST(NextTick, KeepsAtMostOnePendingTick) {
  const MonoTime start{};
  const auto period = 10s;
  EXPECT_EQ(NextTick(start, period, start), start + 10s);
  EXPECT_EQ(NextTick(start, period, start + 5s), start + 10s);
  EXPECT_EQ(NextTick(start, period, start + 10s), start + 20s);
  EXPECT_EQ(NextTick(start, period, start + 35s), start + 40s);

  // A consumer whose passes take 25 s, 1 s and 1 s: the first tick comes at 10 s; the pass
  // outlasts the period, so the pending tick (20 s) is taken at once at 35 s and the one at 30 s
  // is dropped; then the grid goes on at 40 s.
  std::vector<common::Clock::Duration> taken;
  MonoTime now = start, next = start + period;
  for (auto pass : {25s, 1s, 1s}) {
    now = std::max(now, next);
    taken.push_back(now - start);
    next = NextTick(start, period, now);
    now += pass;
  }
  EXPECT_EQ(taken, (std::vector<common::Clock::Duration>{10s, 35s, 40s}));
}

TEST(StampValues, EndpointTickSecondsAndInterval) {
  std::vector<funcs::MetricValue> values = {funcs::NewMetricValue("a", 1, "gauge"),
                                            funcs::NewMetricValue("b", 2, "gauge", {"x=y"})};
  StampValues(values, "10.0.0.7", common::Clock::WallTime(1700000000s + 999ms), 15);
  for (const funcs::MetricValue& v : values) {
    EXPECT_EQ(v.endpoint(), "10.0.0.7");
    EXPECT_EQ(v.timestamp(), 1700000000);  // whole seconds, rounded down
    EXPECT_EQ(v.frequency(), 15);
  }
  EXPECT_EQ(values[1].tags(), "x=y");
}

TEST(CollectPass, StampsEveryValueWithTickIpAndInterval) {
  setConfig("10.0.0.5", true);
  ManualClock clock;
  SinkRecorder sink;
  const auto tick = clock.Now() + 900ms;
  const int64_t before = Counters().BuiltInProcesNum.load();
  const size_t mark = testlib::LogCapture::Get().Mark();

  std::vector<funcs::Collector> fs = {
      returning("First", funcs::MetricValues{funcs::NewMetricValue("a", 1.25, "gauge"),
                                            funcs::NewMetricValue("b", 2, "gauge", {"x=y"})}),
      returning("Nil", std::nullopt),
      returning("Empty", funcs::MetricValues{}),
      {"Throws", []() -> funcs::CollectorResult { throw std::runtime_error("parse"); }},
      {"Slow",
       [&clock] {
         clock.Advance(1100ms);  // the stamp is the tick, not the time of the call
         return funcs::CollectorResult(funcs::MetricValues{funcs::NewMetricValue("c", 3, "gauge")});
       }},
  };
  EXPECT_EQ(collectPass(clock, 30, fs, tick, sink.Sink()), 3);

  ASSERT_EQ(sink.size(), 1u);
  const auto& values = sink.passes[0];
  ASSERT_EQ(values.size(), 3u);
  const char* metrics[] = {"a", "b", "c"};
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].metric(), metrics[i]);
    EXPECT_EQ(values[i].endpoint(), "10.0.0.5");
    EXPECT_EQ(values[i].timestamp(), unixSeconds(tick));
    EXPECT_EQ(values[i].frequency(), 30);
  }
  EXPECT_EQ(values[0].value(), 1.2);
  EXPECT_EQ(values[1].tags(), "x=y");
  EXPECT_EQ(Counters().BuiltInProcesNum.load() - before, 3);
  EXPECT_EQ(Counters().BuiltInCurrentLatency.load(), 1100);
  EXPECT_GE(Counters().BuiltInMaxLatency.load(), 1100);
  EXPECT_EQ(Counters().LastUploadTime.load(), clock.UnixSeconds());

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
  ManualClock clock;
  SinkRecorder sink;
  Counters().LastUploadTime.store(5);
  const int64_t before = Counters().BuiltInProcesNum.load();
  EXPECT_EQ(collectPass(clock, 60, {returning("Nil", std::nullopt), returning("Empty", {{}})},
                        clock.Now(), sink.Sink()),
            0);
  EXPECT_EQ(sink.size(), 0u);
  EXPECT_EQ(Counters().BuiltInProcesNum.load(), before);
  EXPECT_EQ(Counters().LastUploadTime.load(), 5);
}

TEST(CollectPass, WithoutASinkTheValuesAreDropped) {
  setConfig("10.0.0.5", true);
  ManualClock clock;
  EXPECT_EQ(collectPass(clock, 60, {returning("One", {{funcs::NewMetricValue("a", 1, "gauge")}})},
                        clock.Now(), ValueSink()),
            1);
}

TEST(CollectPass, MaxLatencyOnlyGrows) {
  RecordPassLatency(500000);
  RecordPassLatency(3);
  EXPECT_EQ(Counters().BuiltInCurrentLatency.load(), 3);
  EXPECT_EQ(Counters().BuiltInMaxLatency.load(), 500000);
}

// The task on a manual clock: the start delay, then passes on the ticker grid. The first pass
// takes 25 s of a 10 s period, so the pending tick is taken at once and the missed one dropped.
TEST(CollectTask, StartDelayThenTicksOnTheGrid) {
  setConfig("10.0.0.5", true);
  ManualClock clock;
  SinkRecorder sink;
  std::atomic<int> calls{0};
  std::vector<funcs::Collector> fs = {{"Timed", [&] {
                                         if (calls++ == 0) clock.Advance(25s);
                                         return funcs::CollectorResult(funcs::MetricValues{
                                             funcs::NewMetricValue("one", 1, "gauge")});
                                       }}};
  const MonoTime t0 = clock.Monotonic();
  const int64_t wall0 = clock.UnixSeconds();
  std::jthread task([&](std::stop_token stop) {
    collect(stop, clock, 10, fs, sink.Sink(), std::chrono::seconds(7));
  });

  // Waits until the task sleeps for `deadline` (from t0) and moves the clock there.
  auto advanceTo = [&](std::chrono::seconds deadline) {
    ASSERT_TRUE(testlib::WaitFor([&] { return clock.NextDeadline() == t0 + deadline; }, 10000ms))
        << "no sleeper for " << deadline.count() << " s";
    clock.Advance(t0 + deadline - clock.Monotonic());
  };
  auto passTimes = [&](size_t n) {
    EXPECT_TRUE(testlib::WaitFor([&] { return sink.size() >= n; }, 10000ms));
    std::lock_guard lock(sink.mu);
    std::vector<int64_t> seconds;
    for (const auto& pass : sink.passes) {
      EXPECT_EQ(pass[0].frequency(), 10);
      seconds.push_back(pass[0].timestamp() - wall0);
    }
    return seconds;
  };

  advanceTo(7s);   // the start delay ends: the ticker starts, no pass yet
  advanceTo(17s);  // pass 1, which runs until 42 s; the pending tick (27 s) is taken at once
  EXPECT_EQ(passTimes(2), (std::vector<int64_t>{17, 42}));
  advanceTo(47s);  // the grid goes on; 37 s was dropped
  EXPECT_EQ(passTimes(3), (std::vector<int64_t>{17, 42, 47}));
  task.request_stop();
  task.join();
  EXPECT_EQ(sink.size(), 3u);
}

// The shared task keeps each group on its own grid (start delay, then every interval) and runs
// the groups due at one wake-up together, in table order, with that wake-up's time stamp.
TEST(CollectShared, EachGroupOnItsOwnGridDueGroupsShareAWakeUp) {
  setConfig("10.0.0.5", true);
  ManualClock clock;
  SinkRecorder sink;
  const auto group = [](const char* metric, int64_t interval) {
    return funcs::FuncsAndInterval{
        {returning(metric, funcs::MetricValues{funcs::NewMetricValue(metric, 1, "gauge")})},
        interval, metric, true};
  };
  const std::vector<SharedGroup> groups = {{group("a", 2), 1s}, {group("b", 3), 0s}};
  const MonoTime t0 = clock.Monotonic();
  const int64_t wall0 = clock.UnixSeconds();
  std::jthread task([&](std::stop_token stop) { collectShared(stop, clock, groups, sink.Sink()); });

  // a: 1 + 2k (k >= 1) -> 3, 5, 7, 9; b: 0 + 3k -> 3, 6, 9. One sleep for each distinct time.
  for (const auto deadline : {3s, 5s, 6s, 7s, 9s}) {
    ASSERT_TRUE(testlib::WaitFor([&] { return clock.NextDeadline() == t0 + deadline; }, 10000ms))
        << "no sleep until " << deadline.count() << " s";
    clock.Advance(t0 + deadline - clock.Monotonic());
  }
  ASSERT_TRUE(testlib::WaitFor([&] { return sink.size() == 7; }, 10000ms));
  task.request_stop();
  task.join();
  std::vector<std::string> passes;
  for (const auto& pass : sink.passes) {
    passes.push_back(pass[0].metric() + "@" + std::to_string(pass[0].timestamp() - wall0) + "/" +
                     std::to_string(pass[0].frequency()));
  }
  EXPECT_EQ(passes, (std::vector<std::string>{"a@3/2", "b@3/3", "a@5/2", "b@6/3", "a@7/2",
                                              "a@9/2", "b@9/3"}));
}

// Runs CollectionTasks on a thread and advances the manual clock through its 1-second wait.
std::vector<common::NamedTask> collectionTasksAfterOneSecond(
    ManualClock& clock, const std::vector<funcs::FuncsAndInterval>& groups, ValueSink sink,
    RandomIntn random) {
  const MonoTime began = clock.Monotonic();
  auto result = std::async(std::launch::async, [&] {
    return CollectionTasks({}, clock, groups, std::move(sink), std::move(random));
  });
  EXPECT_TRUE(clock.AwaitSleepers(1));
  EXPECT_EQ(clock.NextDeadline(), began + 1s);
  clock.Advance(1s);
  return result.get();
}

TEST(CollectionTasks, TransferDisabledStartsNothingAfterOneSecond) {
  setConfig("10.0.0.5", false);
  ManualClock clock;
  const size_t mark = testlib::LogCapture::Get().Mark();
  const std::vector<funcs::FuncsAndInterval> groups = {
      {{returning("One", funcs::MetricValues{})}, 60, "one"}};
  EXPECT_TRUE(
      collectionTasksAfterOneSecond(clock, groups, ValueSink(), common::RandIntn).empty());
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find("[cron][Collect] transfer is disable"),
            std::string::npos);
}

TEST(CollectionTasks, AStopDuringTheWaitStartsNothing) {
  setConfig("10.0.0.5", true);
  ManualClock clock;
  std::stop_source stop;
  stop.request_stop();
  const std::vector<funcs::FuncsAndInterval> groups = {
      {{returning("One", funcs::MetricValues{})}, 60, "one"}};
  EXPECT_TRUE(CollectionTasks(stop.get_token(), clock, groups, ValueSink()).empty());
}

// One task per group, named for it, and one for the light groups; each group draws its start
// delay from the random source with its own interval and then feeds the sink; a stop ends them.
TEST(CollectionTasks, OneNamedTaskPerGroupFeedingTheSink) {
  setConfig("10.0.0.5", true);
  ManualClock clock;
  SinkRecorder sink;
  std::mutex drawnMu;
  std::vector<int64_t> drawn;
  const std::vector<funcs::FuncsAndInterval> groups = {
      {{returning("A", funcs::MetricValues{funcs::NewMetricValue("a", 1, "gauge")})}, 5, "cpu"},
      {{returning("B", funcs::MetricValues{funcs::NewMetricValue("b", 1, "gauge")})}, 9, "diskio"},
      {{returning("C", funcs::MetricValues{funcs::NewMetricValue("c", 1, "gauge")})}, 5, "mem",
       true},
      {{returning("D", funcs::MetricValues{funcs::NewMetricValue("d", 1, "gauge")})}, 7, "load",
       true},
  };
  std::vector<common::NamedTask> tasks =
      collectionTasksAfterOneSecond(clock, groups, sink.Sink(), [&](int64_t n) {
        std::lock_guard lock(drawnMu);
        drawn.push_back(n);
        return n - 1;
      });
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].name, "collect-cpu");
  EXPECT_EQ(tasks[1].name, "collect-diskio");
  EXPECT_EQ(tasks[2].name, "collect-shared") << "the light groups share one task";

  common::TaskList list;
  for (common::NamedTask& t : tasks) list.Start(t.name, std::move(t.body));
  ASSERT_TRUE(clock.AwaitSleepers(3));  // two start delays (4 s, 8 s) and the shared ticker
  {
    std::lock_guard lock(drawnMu);
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, (std::vector<int64_t>{5, 5, 7, 9}));
  }
  // Time moves on in steps of a second until both groups have run a pass.
  std::map<std::string, int64_t> frequencies;  // metric -> frequency of the passes seen
  ASSERT_TRUE(testlib::WaitFor(
      [&] {
        clock.Advance(1s);
        std::lock_guard lock(sink.mu);
        for (const auto& pass : sink.passes) frequencies[pass[0].metric()] = pass[0].frequency();
        return frequencies.size() == 4;
      },
      10000ms));
  EXPECT_EQ(frequencies, (std::map<std::string, int64_t>{{"a", 5}, {"b", 9}, {"c", 5}, {"d", 7}}));
  EXPECT_TRUE(list.StopAll(5000ms));
}

}  // namespace
}  // namespace agent::cron
