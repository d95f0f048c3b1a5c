// The agent's own short names and the start-up step that loads them.
//
// Start-up calls InitNameService(token) once, right after the log is opened. It returns after the
// first load (which waits for a ZooKeeper session without time limit) and leaves the 300-second
// refresh task running. The token is the process stop source's: a stop signal ends the first
// load's wait for ZooKeeper and the refresh task. Tests stop it and then call StopForTest.
#pragma once

#include <chrono>
#include <stop_token>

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

// Start-up step: builds the table (kept for the life of the process), runs the watched first
// load with the configured `zk` on the caller's thread, then starts the refresh task. A stop
// request ends the first load's wait for ZooKeeper and the refresh task.
void InitNameService(std::stop_token stop);

// The refresh task: forever, sleep `interval`, then refresh every name of `table` with `zk` read
// afresh from the configuration. Returns when `stop` is requested.
void RefreshNames(std::stop_token stop, const nameservice::ShortNameTable& table,
                  std::chrono::steady_clock::duration interval = kRefreshInterval);

// Stops and joins the refresh task started by InitNameService and resets the name table (tests).
void StopForTest();

}  // namespace agent::ns
