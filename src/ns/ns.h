// The agent's own short names, their first load and their periodic refresh.
//
// The owner builds the table once (BuildShortNames), runs the first load on its own thread
// (InitNameService: it waits for a ZooKeeper session without time limit, unless the stop token
// is stopped) and then starts RefreshTask's task, all on the one NameContainer it holds.
#pragma once

#include <chrono>
#include <stop_token>

#include "common/clock.h"
#include "common/task_list.h"
#include "nameservice/name_service.h"

namespace agent::ns {

inline constexpr const char* kHeartbeatNs = "heartbeatns";
inline constexpr const char* kTransferNs = "transferns";
inline constexpr const char* kTransferGray = "transfergray";

// Pause between two refreshes.
inline constexpr std::chrono::seconds kRefreshInterval{300};

// The short-name table from the current configuration: heartbeatns -> heartbeat.ns and
// transferns -> transfer.ns always (even when empty), transfergray -> transfer.gray only when
// transfer.gray is set.
nameservice::ShortNameTable BuildShortNames();

// The first load: a watched load of `table` into `names` with the configured `zk`. A stop
// request ends its wait for ZooKeeper. While it waits, a thread "zk-wait" writes a console line
// every 10 s on `clock` (ns/wait_notice.h); it ends with the load.
void InitNameService(std::stop_token stop, const common::Clock& clock,
                     nameservice::NameContainer& names, const nameservice::ShortNameTable& table);

// The refresh task body: until `stop` is requested, sleep `interval` on `clock`, then refresh
// every name of `table` in `names` with `zk` read afresh from the configuration.
void RefreshNames(std::stop_token stop, const common::Clock& clock,
                  nameservice::NameContainer& names, const nameservice::ShortNameTable& table,
                  std::chrono::steady_clock::duration interval = kRefreshInterval);

// RefreshNames as the task "zk-refresh". `names` must outlive the task.
common::NamedTask RefreshTask(const common::Clock& clock, nameservice::NameContainer& names,
                              nameservice::ShortNameTable table);

}  // namespace agent::ns
