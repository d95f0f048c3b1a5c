// The agent's own watch lists from the heartbeat server.
//
// With heartbeat.enabled, the "watch-lists" task asks the heartbeat server for the monitor items
// of this host ("/orvex3.HeartBeater/MonitorItems" with the configured `ip`) at once and then
// every heartbeat.interval seconds (60 when below 1, read after each round), and publishes the
// processes and ports of each answer as a whole (funcs::WatchLists); an answer with empty lists
// empties them. A failed call is logged and leaves the lists as they were. Without
// heartbeat.enabled nothing fills the lists: they stay empty and nothing is watched.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>

#include "common/clock.h"
#include "common/status.h"
#include "common/task_list.h"
#include "funcs/watch_lists.h"
#include "grpc/pool.h"
#include "orvex3.pb.h"

namespace agent::cron {

// The most processes and ports taken from one answer; the rest is left out (with a WARN line).
inline constexpr size_t kMaxWatchedProcesses = 256;
inline constexpr size_t kMaxWatchedPorts = 256;

// The pause between two refreshes for a configured heartbeat.interval.
std::chrono::seconds WatchListInterval(int64_t configured);

// One call for the monitor items of this host.
using MonitorItemsFetch = std::function<common::Result<orvex3::MonitorItemsResponse>()>;

// The lists of one answer, cut to the limits above.
funcs::WatchItems WatchItemsOf(const orvex3::MonitorItemsResponse& answer);

// The task body: fetch and publish into `watch`, then pause, until `token` is stopped.
void RefreshWatchLists(std::stop_token token, const common::Clock& clock,
                       const MonitorItemsFetch& fetch, funcs::WatchLists& watch);

// The "watch-lists" task over the heartbeat pool. `clock`, `pool` and `watch` must outlive it.
common::NamedTask WatchListTask(const common::Clock& clock, grpc::GrpcCache& pool,
                                funcs::WatchLists& watch);

}  // namespace agent::cron
