/*
 * RefreshWatchLists is tested against a scripted fetch on a manual clock, with the pause read from
 * heartbeat.interval. The watch lists are checked after each round. WatchItemsOf is also checked
 * to cut over-long process and port lists to their limits.
 */
#include "cron/watch_lists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/config.h"
#include "testlib/manual_clock.h"
#include "testlib/process.h"

namespace agent::cron {
namespace {

using namespace std::chrono_literals;

// Every process gets type 1, and ports keep their given order.
orvex3::MonitorItemsResponse Answer(std::vector<std::string> names, std::vector<uint32_t> ports) {
  orvex3::MonitorItemsResponse answer;
  for (const std::string& name : names) {
    orvex3::MonitorProcess* p = answer.add_monitorprocesses();
    p->set_processname(name);
    p->set_processtype(1);
  }
  for (uint32_t port : ports) answer.add_monitorports(port);
  return answer;
}

std::vector<std::string> Names(const funcs::WatchLists& watch) {
  std::vector<std::string> names;
  for (const auto& p : watch.Get()->MonitorProcesses) names.push_back(p.processname());
  return names;
}

// Answers in turn: two lists, a failure (lists kept), empty lists (lists emptied).
TEST(RefreshWatchLists, PublishesEachAnswerWholeAndKeepsTheListsOnFailure) {
  config::GlobalConfig cfg;
  cfg.heartbeat.interval = 30;
  config::Set(cfg);
  const std::vector<common::Result<orvex3::MonitorItemsResponse>> answers = {
      Answer({"nginx", "app.jar"}, {80, 8080}), common::Failure("UNAVAILABLE: down"),
      Answer({}, {})};
  std::atomic<size_t> calls = 0;
  // The counter indexes the answers, and it is clamped so that later calls repeat the last answer.
  MonitorItemsFetch fetch = [&] { return answers[std::min<size_t>(calls++, answers.size() - 1)]; };
  testlib::ManualClock clock;
  funcs::WatchLists watch;
  const auto start = clock.Monotonic();
  std::jthread task([&](std::stop_token t) { RefreshWatchLists(t, clock, fetch, watch); });

  ASSERT_TRUE(clock.AwaitSleepers(1));
  // The first fetch runs before the first sleep, and the next round waits 30 s, the configured
  // interval.
  EXPECT_EQ(clock.NextDeadline(), start + 30s);
  EXPECT_EQ(Names(watch), (std::vector<std::string>{"nginx", "app.jar"}));
  EXPECT_EQ(watch.Get()->Ports, (std::vector<uint32_t>{80, 8080}));

  clock.Advance(30s);
  // The deadline moving to 60 s shows the second round has finished and the task sleeps again.
  ASSERT_TRUE(testlib::WaitFor([&] { return clock.NextDeadline() == start + 60s; }, 10000ms));
  ASSERT_EQ(calls.load(), 2u);
  EXPECT_EQ(Names(watch), (std::vector<std::string>{"nginx", "app.jar"}));
  EXPECT_EQ(watch.Get()->Ports.size(), 2u);

  cfg.heartbeat.interval = 0;  // read after each round: 60 when below 1
  config::Set(cfg);
  clock.Advance(30s);
  // 60 s plus the fallback pause of 60 s gives the deadline of 120 s.
  ASSERT_TRUE(testlib::WaitFor([&] { return clock.NextDeadline() == start + 120s; }, 10000ms));
  ASSERT_EQ(calls.load(), 3u);
  EXPECT_TRUE(watch.Get()->MonitorProcesses.empty());
  EXPECT_TRUE(watch.Get()->Ports.empty());
  task.request_stop();
}

TEST(RefreshWatchLists, LongListsAreCut) {
  // The process list is three over its limit and the port list one over.
  std::vector<std::string> names(kMaxWatchedProcesses + 3, "p");
  std::vector<uint32_t> ports(kMaxWatchedPorts + 1, 22);
  const funcs::WatchItems items = WatchItemsOf(Answer(names, ports));
  EXPECT_EQ(items.MonitorProcesses.size(), kMaxWatchedProcesses);
  EXPECT_EQ(items.Ports.size(), kMaxWatchedPorts);
}

}  // namespace
}  // namespace agent::cron
