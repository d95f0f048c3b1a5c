/*
 * KeepKlogRules is driven on a manual clock with a scripted fetch, and after each fetch the test
 * checks which rule list the rule set publishes. The fetch hands out prepared answers in turn, and
 * the task is advanced one deadline at a time, so each fetch is checked alone. Two further tests
 * cover the cap applied by KlogRulesOf, and that KlogRulesTask yields a named task only when the
 * heartbeat is enabled.
 */
#include "cron/klog_rules.h"

#include <gtest/gtest.h>

#include <thread>

#include "testlib/manual_clock.h"
#include "testlib/process.h"

namespace agent::cron {
namespace {

// Ids are numbered from 1 in list order, with content "c" and modify time 5 for every rule. So the
// expected KlogConf entries read {id, name, "c", shortName}.
orvex3::KernelLogConfResponse answerWith(std::vector<std::pair<std::string, std::string>> rules) {
  orvex3::KernelLogConfResponse answer;
  int64_t id = 1;
  for (const auto& [name, shortName] : rules) {
    auto* conf = answer.add_klogconfs();
    conf->set_id(id++);
    conf->set_name(name);
    conf->set_shortname(shortName);
    conf->set_content("c");
    conf->set_modifytime(5);
  }
  return answer;
}

// Each answer replaces the whole list; a failed call keeps it; the refresh repeats at the pause.
TEST(KeepKlogRules, PublishesEachAnswerWholeAndKeepsTheListOnFailure) {
  std::vector<common::Result<orvex3::KernelLogConfResponse>> answers = {
      answerWith({{"I/O error", "disk"}, {"Out of memory", "oom"}}),
      common::Failure("UNAVAILABLE: no heartbeat server"),
      answerWith({{"soft lockup", "cpu"}}),
  };
  std::atomic<size_t> calls = 0;
  KlogRulesFetch fetch = [&]() -> common::Result<orvex3::KernelLogConfResponse> {
    const size_t i = calls++;
    // Once the prepared answers are used up, the last one is repeated.
    return i < answers.size() ? answers[i] : answers.back();
  };
  testlib::ManualClock clock;
  funcs::KlogRuleSet rules;
  std::jthread task(
      [&](std::stop_token t) { KeepKlogRules(t, clock, fetch, std::chrono::seconds(60), rules); });

  // The first fetch and publish happen before the task's first sleep.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_EQ(calls.load(), 1u);
  EXPECT_TRUE(rules.Published());
  const std::vector<config::KlogConf> first = {{1, "I/O error", "c", "disk"},
                                               {2, "Out of memory", "c", "oom"}};
  EXPECT_EQ(rules.Snapshot()->rules(), first);

  ASSERT_TRUE(clock.AdvanceToNextDeadline());  // the failed call
  ASSERT_TRUE(testlib::WaitFor([&] { return calls.load() == 2; }, std::chrono::seconds(5)));
  ASSERT_TRUE(clock.AwaitSleepers(1));  // asleep again: the answer has been handled
  EXPECT_EQ(rules.Snapshot()->rules(), first);

  ASSERT_TRUE(clock.AdvanceToNextDeadline());
  ASSERT_TRUE(testlib::WaitFor([&] { return calls.load() == 3; }, std::chrono::seconds(5)));
  ASSERT_TRUE(clock.AwaitSleepers(1));  // asleep again: the answer has been handled
  EXPECT_EQ(rules.Snapshot()->rules(),
            (std::vector<config::KlogConf>{{1, "soft lockup", "c", "cpu"}}));
}

TEST(KlogRulesOf, TakesABoundedNumberOfRules) {
  // The list holds three entries more than the cap.
  std::vector<std::pair<std::string, std::string>> many(kMaxKlogRules + 3, {"x", "y"});
  EXPECT_EQ(KlogRulesOf(answerWith(many)).size(), kMaxKlogRules);
}

TEST(KlogRulesTask, OnlyWithHeartbeatEnabled) {
  testlib::ManualClock clock;
  config::GlobalConfig cfg;
  // A default configuration has the heartbeat disabled, so no task is returned.
  config::Set(cfg);
  nameservice::NameContainer names;
  grpc::GrpcCache pool(names, clock);
  funcs::KlogRuleSet rules;
  EXPECT_FALSE(KlogRulesTask(clock, pool, rules).has_value());
  cfg.heartbeat.enabled = true;
  config::Set(cfg);
  const std::optional<common::NamedTask> task = KlogRulesTask(clock, pool, rules);
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->name, "klog-rules");
}

}  // namespace
}  // namespace agent::cron
