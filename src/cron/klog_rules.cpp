/*
 * Turns a kernel-log rules answer into a rule list capped at kMaxKlogRules and publishes it into a
 * KlogRuleSet. Publishing happens once at start and then after each pause. The fetch is a
 * callable, which KlogRulesTask binds to the heartbeat pool with the ip read at each call.
 */
#include "cron/klog_rules.h"

#include "cron/watch_lists.h"
#include "grpc/heartbeat.h"
#include "log/log.h"

namespace agent::cron {

std::vector<config::KlogConf> KlogRulesOf(const orvex3::KernelLogConfResponse& answer) {
  std::vector<config::KlogConf> rules;
  for (const orvex3::KernelLogConfResponse_KlogConf& conf : answer.klogconfs()) {
    // The size check comes before push_back, so with 1200 rules the first 1000 are kept and the
    // warning is logged once.
    if (rules.size() == kMaxKlogRules) {
      log::WARNF("[cron][KeepKlogRules] {} kernel-log rules, only the first {} are used\n",
                 answer.klogconfs_size(), kMaxKlogRules);
      break;
    }
    rules.push_back({conf.id(), conf.name(), conf.content(), conf.shortname()});
  }
  return rules;
}

common::Status RefreshKlogRules(const KlogRulesFetch& fetch, funcs::KlogRuleSet& rules) {
  const common::Result<orvex3::KernelLogConfResponse> answer = fetch();
  if (!answer.ok()) {
    log::ERRORF("[cron][KeepKlogRules] get kernel-log rules failed, keeping the current ones: {}\n",
                answer.message());
    return answer.status();
  }
  // The rules are logged only when Publish returns true.
  if (rules.Publish(KlogRulesOf(*answer))) {
    log::INFOF("[cron][KeepKlogRules] kernel-log rules: {}\n", grpc::formatKlogResponse(*answer));
  }
  return {};
}

void KeepKlogRules(std::stop_token token, const common::Clock& clock, const KlogRulesFetch& fetch,
                   std::chrono::seconds pause, funcs::KlogRuleSet& rules) {
  do {
    // A failed refresh is already logged inside RefreshKlogRules and does not end the loop.
    static_cast<void>(RefreshKlogRules(fetch, rules));
  } while (clock.SleepFor(token, pause));
}

std::optional<common::NamedTask> KlogRulesTask(const common::Clock& clock, grpc::GrpcCache& pool,
                                               funcs::KlogRuleSet& rules) {
  const config::ConfigPtr cfg = config::Get();
  if (!cfg->heartbeat.enabled) return std::nullopt;
  // The pause is fixed when the task is built, so a later heartbeat.interval change is not picked
  // up here, unlike in RefreshWatchLists.
  const std::chrono::seconds pause = WatchListInterval(cfg->heartbeat.interval);
  return common::NamedTask{
      "klog-rules", [&clock, &pool, &rules, pause](std::stop_token token) {
        KeepKlogRules(token, clock,
                      [&pool] { return grpc::MineKernelLogKeywords(pool, config::Get()->ip); },
                      pause, rules);
      }};
}

}  // namespace agent::cron
