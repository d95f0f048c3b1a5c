/*
 * Builds the agent's short-name table from configuration, runs the first watched load alongside a
 * console notice thread, and repeats unwatched refreshes at a fixed interval.
 */
#include "ns/ns.h"

#include <thread>

#include "config/config.h"
#include "log/log.h"
#include "ns/wait_notice.h"

namespace agent::ns {

nameservice::ShortNameTable BuildShortNames() {
  config::ConfigPtr cfg = config::Get();
  nameservice::ShortNameTable table;
  // The entry is set even when the configured path is empty.
  table[kHeartbeatNs] = cfg->heartbeat.ns;
  table[kTransferNs] = cfg->transfer.ns;
  if (!cfg->transfer.gray.empty()) table[kTransferGray] = cfg->transfer.gray;
  return table;
}

void InitNameService(std::stop_token stop, const common::Clock& clock,
                     nameservice::NameContainer& names, const nameservice::ShortNameTable& table) {
  // The server list is read once and used for both the notice and the load.
  const std::string zk = config::Get()->zk;
  // The notice thread runs on its own stop token, not on stop. It captures clock by reference,
  // which holds because the jthread ends inside this function.
  std::jthread notice([&clock, zk](std::stop_token done) {
    common::NameThisThread("zk-wait");
    NoticeWhileWaiting(done, clock, zk, [](const std::string& line) { log::Printf("{}", line); });
  });
  nameservice::InitNameService(stop, names, zk, table);
  // The jthread's destructor stops the notice and joins it.
}

void RefreshNames(std::stop_token stop, const common::Clock& clock,
                  nameservice::NameContainer& names, const nameservice::ShortNameTable& table,
                  std::chrono::steady_clock::duration interval) {
  // The first refresh comes one interval after the start, not immediately. The loop ends when the
  // sleep reports a stop request.
  while (clock.SleepFor(stop, interval)) {
    nameservice::InitListNameService(stop, names, config::Get()->zk, table);
  }
}

common::NamedTask RefreshTask(const common::Clock& clock, nameservice::NameContainer& names,
                              nameservice::ShortNameTable table) {
  // The table is moved into the task, which owns it. Clock and names are captured by reference.
  return {"zk-refresh", [&clock, &names, table = std::move(table)](std::stop_token stop) {
            RefreshNames(stop, clock, names, table);
          }};
}

}  // namespace agent::ns
