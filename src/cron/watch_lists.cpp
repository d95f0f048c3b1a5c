/*
 * Fetches the host's monitored processes and ports, cuts them to fixed limits and publishes them
 * as a whole into WatchLists. This runs once at start and then after each pause. The pause is
 * re-read from heartbeat.interval after every round, whether the round failed or not.
 */
#include "cron/watch_lists.h"

#include "config/config.h"
#include "grpc/heartbeat.h"
#include "log/log.h"

namespace agent::cron {

std::chrono::seconds WatchListInterval(int64_t configured) {
  return std::chrono::seconds(configured < 1 ? 60 : configured);
}

funcs::WatchItems WatchItemsOf(const orvex3::MonitorItemsResponse& answer) {
  funcs::WatchItems items;
  const auto& processes = answer.monitorprocesses();
  const auto& ports = answer.monitorports();
  // One warning covers both lists and is logged when either list exceeds its cap.
  if (static_cast<size_t>(processes.size()) > kMaxWatchedProcesses ||
      static_cast<size_t>(ports.size()) > kMaxWatchedPorts) {
    log::WARNF("[cron][RefreshWatchLists] {} processes and {} ports answered, {} and {} taken",
               processes.size(), ports.size(), kMaxWatchedProcesses, kMaxWatchedPorts);
  }
  for (const orvex3::MonitorProcess& p : processes) {
    // For example, an answer with 300 processes keeps the first 256 in answer order.
    if (items.MonitorProcesses.size() == kMaxWatchedProcesses) break;
    items.MonitorProcesses.push_back(p);
  }
  for (uint32_t port : ports) {
    if (items.Ports.size() == kMaxWatchedPorts) break;
    items.Ports.push_back(port);
  }
  return items;
}

void RefreshWatchLists(std::stop_token token, const common::Clock& clock,
                       const MonitorItemsFetch& fetch, funcs::WatchLists& watch) {
  do {
    const common::Result<orvex3::MonitorItemsResponse> answer = fetch();
    if (!answer.ok()) {
      log::ERRORF("[cron][RefreshWatchLists] get monitor items failed, lists kept: {}",
                  answer.message());
      // In a do-while, continue jumps to the loop condition, so a failure still sleeps before the
      // next try instead of retrying at once.
      continue;
    }
    funcs::WatchItems items = WatchItemsOf(*answer);
    log::INFOF("[cron][RefreshWatchLists] watching {} processes and {} ports",
               items.MonitorProcesses.size(), items.Ports.size());
    watch.Publish(std::move(items));
  } while (clock.SleepFor(token, WatchListInterval(config::Get()->heartbeat.interval)));
}

common::NamedTask WatchListTask(const common::Clock& clock, grpc::GrpcCache& pool,
                                funcs::WatchLists& watch) {
  return {"watch-lists", [&clock, &pool, &watch](std::stop_token token) {
            // The ip is read at each fetch, so a changed ip is used from the next round.
            RefreshWatchLists(
                token, clock, [&pool] { return grpc::MinePlugins(pool, config::Get()->ip); },
                watch);
          }};
}

}  // namespace agent::cron
