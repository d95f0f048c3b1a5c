// The heartbeat and version tasks on a manual clock, calling the real local receiver on loopback
// (listed directly in the name table as the only `heartbeatns` instance).
#include "cron/heartbeat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>
#include <thread>

#include "config/config.h"
#include "grpc/pool.h"
#include "nameservice/name_container.h"
#include "testlib/log_capture.h"
#include "testlib/manual_clock.h"
#include "testlib/sink_process.h"

namespace agent::cron {
namespace {

using std::chrono::seconds;

constexpr const char* kAgentIp = "10.9.8.7";  // data only: nothing is sent there
// Every wait on the sink process and on the task's end is bounded by this, so a task that never
// calls or never ends fails the expectation instead of hanging the test.
constexpr auto kWait = std::chrono::seconds(20);

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(AliveIntervalTest, BelowOneMeansSixtySeconds) {
  const struct {
    int64_t configured;
    seconds pause;
  } cases[] = {{-5, seconds(60)}, {0, seconds(60)}, {1, seconds(1)}, {10, seconds(10)}};
  for (const auto& c : cases) EXPECT_EQ(AliveInterval(c.configured), c.pause) << c.configured;
}

class HeartbeatTaskTest : public ::testing::Test {
 protected:
  // The sink is started before its port is read into the name record. The record is the single
  // instance under "heartbeatns", so the pool resolves calls to the loopback sink. `start_` and
  // `mark_` are taken last, so deadlines count from here and newLog() holds only lines written
  // during the test.
  void SetUp() override {
    testlib::LogCapture::Get();
    ASSERT_TRUE(sink_.Start());
    orvex3::NameNodeContent record;
    record.set_ip("127.0.0.1");
    record.set_port(static_cast<uint32_t>(sink_.port()));
    names_.SetNameBatch("heartbeatns", {"/svc/heartbeat/sink"}, {record});
    useConfig(kAgentIp, 0);
    start_ = clock_.Monotonic();
    mark_ = testlib::LogCapture::Get().Mark();
  }
  // Each call replaces the whole global configuration, so every field not set here is back to its
  // default.
  static void useConfig(const std::string& ip, int64_t aliveInterval) {
    config::GlobalConfig cfg;
    cfg.ip = ip;
    cfg.heartbeat.alive_interval = aliveInterval;
    cfg.heartbeat.timeout = 5;
    config::Set(cfg);
  }
  // Waits until the task sleeps, checks it sleeps until `deadline`, and moves the clock there.
  void expectSleepUntil(common::Clock::MonoTime deadline) {
    // NextDeadline is read only once the task is asleep. Before that it may be empty or still hold
    // an older deadline.
    ASSERT_TRUE(clock_.AwaitSleepers(1));
    ASSERT_EQ(clock_.NextDeadline(), deadline)
        << "sleeps " << (*clock_.NextDeadline() - start_).count() << " ns after the start";
    // The step is the difference to the current time, so the clock lands exactly on the deadline.
    // For example, it lands on start + 60 s for the first heartbeat.
    clock_.Advance(deadline - clock_.Monotonic());
  }
  // Waits for the `n`-th call of `method` to be answered and returns it.
  nlohmann::json awaitCall(const std::string& method, size_t n) {
    EXPECT_TRUE(sink_.WaitForRequests(method, n, kWait)) << method << " #" << n;
    const auto calls = sink_.Requests(method);
    // When fewer than `n` calls arrived, an empty json is returned, so the caller's expectations
    // fail instead of indexing past the end.
    return calls.size() >= n ? calls[n - 1] : nlohmann::json();
  }
  std::string newLog() const { return testlib::LogCapture::Get().Since(mark_); }

  testlib::SinkProcess sink_;
  nameservice::NameContainer names_;
  testlib::ManualClock clock_;
  // This is declared after `names_` and `clock_` because members are built in declaration order
  // and the pool is built from both.
  grpc::GrpcCache pool_{names_, clock_};
  common::Clock::MonoTime start_;
  size_t mark_ = 0;
};

TEST_F(HeartbeatTaskTest, HeartbeatsEverySixtySecondsWithGrowingCount) {
  // alive_interval is 0: the pause is 60 s, and the first heartbeat waits one pause.
  std::jthread task([&](std::stop_token t) { UpdateHeartbeatAlive(t, clock_, pool_); });
  // With alive_interval 0 the pause is 60 s.
  expectSleepUntil(start_ + seconds(60));
  const nlohmann::json first = awaitCall("HeartbeatAlive", 1);
  EXPECT_EQ(first["count"], 1);
  EXPECT_EQ(first["ip"], kAgentIp);
  EXPECT_EQ(first["result"], "ok");

  // `ip` is read afresh for every heartbeat.
  useConfig("10.9.8.8", 0);
  expectSleepUntil(start_ + seconds(120));
  const nlohmann::json second = awaitCall("HeartbeatAlive", 2);
  EXPECT_EQ(second["count"], 2);
  EXPECT_EQ(second["ip"], "10.9.8.8");
  EXPECT_NE(second["session_id"], first["session_id"]);

  // The task asleep again means it has finished the second heartbeat, logging included, before the
  // log is read.
  ASSERT_TRUE(clock_.AwaitSleepers(1));  // the second heartbeat's lines are written
  const std::string log = newLog();
  for (const nlohmann::json& call : {first, second}) {
    const int64_t count = call["count"];
    std::smatch m;
    // The logged duration is the 60 s pause in nanoseconds.
    const std::regex line("\\[INFO\\]\\[cron\\]\\[UpdateHeartbeatAlive\\] Count " +
                          std::to_string(count) +
                          " alive signal got response, timestamp: (\\d+), duration:60000000000\n");
    ASSERT_TRUE(std::regex_search(log, m, line)) << "heartbeat " << count << " in\n" << log;
    // The server stamps its answer in the second it writes its own line, or the one before.
    const int64_t answered = call["time"];
    EXPECT_LE(std::abs(std::stoll(m[1]) - answered), 1) << m[0];
  }
  task.request_stop();
}

TEST_F(HeartbeatTaskTest, CountStartsAgainAfterTheLargest) {
  useConfig(kAgentIp, 10);
  std::jthread task([&](std::stop_token t) {
    // Starting the counter at kMaxAliveCount makes the first heartbeat carry kMaxAliveCount + 1
    // and triggers the reset.
    UpdateHeartbeatAlive(t, clock_, pool_, kMaxAliveCount);
  });
  expectSleepUntil(start_ + seconds(10));
  EXPECT_EQ(awaitCall("HeartbeatAlive", 1)["count"], kMaxAliveCount + 1);
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  const std::string resetLine =
      "[INFO][cron][UpdateHeartbeatAlive] Alive count add up for one year,reset aliveCount = 0!\n";
  const std::string afterFirst = newLog();
  EXPECT_TRUE(contains(afterFirst, resetLine));
  EXPECT_TRUE(contains(afterFirst, "Count 518400 alive signal got response"));

  expectSleepUntil(start_ + seconds(20));
  EXPECT_EQ(awaitCall("HeartbeatAlive", 2)["count"], 1);
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  const std::string log = newLog();
  // Presence was checked earlier, so equal first and last positions mean the line was written
  // exactly once.
  EXPECT_EQ(log.find(resetLine), log.rfind(resetLine)) << "reset once only";
  task.request_stop();
}

TEST_F(HeartbeatTaskTest, FailedHeartbeatIsLoggedAndNotRepeated) {
  // The sink fails only the first HeartbeatAlive call.
  sink_.SetControl("fail=1\nmethods=HeartbeatAlive\n");
  useConfig(kAgentIp, 5);
  std::jthread task([&](std::stop_token t) { UpdateHeartbeatAlive(t, clock_, pool_); });
  expectSleepUntil(start_ + seconds(5));
  EXPECT_EQ(awaitCall("HeartbeatAlive", 1)["result"], "failed");
  // The next attempt is the next heartbeat, one pause later, with the next count.
  expectSleepUntil(start_ + seconds(10));
  const nlohmann::json second = awaitCall("HeartbeatAlive", 2);
  EXPECT_EQ(second["result"], "ok");
  EXPECT_EQ(second["count"], 2);
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  EXPECT_TRUE(contains(newLog(),
                       "[ERROR][cron][UpdateHeartbeatAlive] Update heartbeat alive failed in "
                       "count 1: UNAVAILABLE: sink: failing on command\n"));
  // Exactly two requests show the failed heartbeat was not retried before the next pause.
  EXPECT_EQ(sink_.Requests("HeartbeatAlive").size(), 2u);
  task.request_stop();
}

TEST_F(HeartbeatTaskTest, StopEndsTheHeartbeatWhileItWaits) {
  std::promise<void> ended;
  std::jthread task([&](std::stop_token t) {
    UpdateHeartbeatAlive(t, clock_, pool_);
    ended.set_value();
  });
  // The stop is requested only once the task sleeps, so it is the wait itself that the stop must
  // end.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  task.request_stop();
  EXPECT_EQ(ended.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(sink_.Requests("HeartbeatAlive").empty());
}

TEST_F(HeartbeatTaskTest, VersionIsTriedEverySecondUntilTheServerTakesIt) {
  // The sink fails the first two ReportVersion calls, so the third tick is the first to succeed.
  sink_.SetControl("fail=2\nmethods=ReportVersion\n");
  std::promise<void> ended;
  std::jthread task([&](std::stop_token t) {
    ReportVersion(t, clock_, pool_);
    ended.set_value();
  });
  for (int tick = 1; tick <= 3; ++tick) {
    expectSleepUntil(start_ + seconds(tick));
    const nlohmann::json call = awaitCall("ReportVersion", tick);
    EXPECT_EQ(call["result"], tick < 3 ? "failed" : "ok") << "tick " << tick;
    EXPECT_EQ(call["version"], "2.4.0");
    EXPECT_EQ(call["ip"], kAgentIp);
  }
  // Reported at the third tick: the task ends and never reports again.
  ASSERT_EQ(ended.get_future().wait_for(kWait), std::future_status::ready);
  // No sleeper within 200 ms means the task did not go back to its one-second wait.
  EXPECT_FALSE(clock_.AwaitSleepers(1, std::chrono::milliseconds(200)));
  // Moving ten seconds on shows that no further report is sent after the task ended.
  clock_.Advance(seconds(10));
  EXPECT_EQ(sink_.Requests("ReportVersion").size(), 3u);
}

}  // namespace
}  // namespace agent::cron
