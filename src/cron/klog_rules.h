// The agent's own kernel-log rules, taken from the heartbeat server: when heartbeat.enabled is
// set, the "klog-rules" task asks for the rules of the agent's `ip` at once and then every
// heartbeat.interval seconds (60 when below 1, as for the watch lists), and publishes each answer
// as the whole rule list (config::SetKlogConfPointer, which also lets the kernel-log follower
// start). A failed call keeps the list as it was. Without heartbeat the list stays empty and unpublished: the follower
// waits and the collector reports nothing.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "common/clock.h"
#include "common/status.h"
#include "common/task_list.h"
#include "config/config.h"
#include "grpc/pool.h"
#include "orvex3.pb.h"

namespace agent::cron {

// Rules taken from one answer at most; the rest are left out (logged).
inline constexpr size_t kMaxKlogRules = 1000;

using KlogRulesFetch = std::function<common::Result<orvex3::KernelLogConfResponse>()>;

// The rule list of an answer, in its order (at most kMaxKlogRules).
std::vector<config::KlogConf> KlogRulesOf(const orvex3::KernelLogConfResponse& answer);

// One refresh: fetch, and on success publish the answer's rules as a whole. The failure is
// returned (and logged); the published list is then left as it was.
common::Status RefreshKlogRules(const KlogRulesFetch& fetch);

// The task body: RefreshKlogRules at once, then every `pause` on `clock`, until `token` stops.
void KeepKlogRules(std::stop_token token, const common::Clock& clock, const KlogRulesFetch& fetch,
                   std::chrono::seconds pause);

// The "klog-rules" task over the heartbeat pool `pool` (which must outlive it), or nullopt when
// heartbeat.enabled is not set in the current configuration.
std::optional<common::NamedTask> KlogRulesTask(const common::Clock& clock, grpc::GrpcCache& pool);

}  // namespace agent::cron
