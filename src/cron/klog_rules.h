// The agent's own kernel-log rules, taken from the heartbeat server: when heartbeat.enabled is
// set, the "klog-rules" task asks for the rules of the agent's `ip` at once and then every
// heartbeat.interval seconds (60 when below 1, as for the watch lists), and publishes each answer
// as the whole rule list into the owner's funcs::KlogRuleSet (the first publication lets the
// kernel-log follower start; a change is compiled once and taken by the follower at its next
// line). A failed call keeps the list as it was. Without heartbeat the list stays empty and
// unpublished: the follower waits and the collector reports nothing.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "common/clock.h"
#include "common/status.h"
#include "common/task_list.h"
#include "config/config.h"
#include "funcs/klog_rule_set.h"
#include "grpc/pool.h"
#include "orvex3.pb.h"

namespace agent::cron {

// Rules taken from one answer at most; the rest are left out (logged).
inline constexpr size_t kMaxKlogRules = 1000;

using KlogRulesFetch = std::function<common::Result<orvex3::KernelLogConfResponse>()>;

// The rule list of an answer, in its order (at most kMaxKlogRules).
std::vector<config::KlogConf> KlogRulesOf(const orvex3::KernelLogConfResponse& answer);

// One refresh: fetch, and on success publish the answer's rules as a whole into `rules`. The
// failure is returned (and logged); the published list is then left as it was.
common::Status RefreshKlogRules(const KlogRulesFetch& fetch, funcs::KlogRuleSet& rules);

// The task body: RefreshKlogRules at once, then every `pause` on `clock`, until `token` stops.
void KeepKlogRules(std::stop_token token, const common::Clock& clock, const KlogRulesFetch& fetch,
                   std::chrono::seconds pause, funcs::KlogRuleSet& rules);

// The "klog-rules" task over the heartbeat pool `pool`, publishing into `rules` (both must
// outlive it), or nullopt when heartbeat.enabled is not set in the current configuration.
std::optional<common::NamedTask> KlogRulesTask(const common::Clock& clock, grpc::GrpcCache& pool,
                                               funcs::KlogRuleSet& rules);

}  // namespace agent::cron
