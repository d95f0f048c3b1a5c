// The agent's two schedules on the heartbeat server: the alive heartbeat, sent every
// heartbeat.alive_interval seconds for the life of the process, and the version report, tried
// once a second until the server has taken it once.
//
// Both go through the heartbeat client (grpc/heartbeat.h) on the heartbeat pool of the agent's
// owner, with the configured `ip` read at each call, and wait through the Clock they are handed.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "common/clock.h"
#include "common/task_list.h"
#include "grpc/pool.h"

namespace agent::cron {

// Pause between heartbeats when heartbeat.alive_interval is below 1.
inline constexpr std::chrono::seconds kDefaultAliveInterval{60};
// The largest count a heartbeat carries before the count starts again (360 days of heartbeats
// at the default pause; "one year" in the reset line).
inline constexpr int64_t kMaxAliveCount = 518399;
// Period of the version report's attempts.
inline constexpr std::chrono::seconds kReportVersionEvery{1};

// The pause between heartbeats for a configured heartbeat.alive_interval.
std::chrono::seconds AliveInterval(int64_t configured);

// The heartbeat task body: reads the pause once, then until `token` is stopped sleeps the pause
// on `clock` and sends the next count (1 after `count`, the count the task starts from: 0 in
// production). A count above kMaxAliveCount is set back to 0 before the pause, with an INFO line.
// A failed heartbeat is logged and not repeated.
void UpdateHeartbeatAlive(std::stop_token token, const common::Clock& clock,
                          grpc::GrpcCache& pool, int64_t count = 0);

// The version task body: on a 1-second ticker of `clock`, reports kVersion until the first
// report the server answers, then returns (also when `token` is stopped).
void ReportVersion(std::stop_token token, const common::Clock& clock, grpc::GrpcCache& pool);

// The two tasks for the owner to start, "heartbeat" and "report-version". `clock` and `pool`
// must outlive them.
common::NamedTask HeartbeatTask(const common::Clock& clock, grpc::GrpcCache& pool);
common::NamedTask ReportVersionTask(const common::Clock& clock, grpc::GrpcCache& pool);

}  // namespace agent::cron
