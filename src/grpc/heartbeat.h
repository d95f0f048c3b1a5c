// Heartbeat-server client: the agent's alive count and version, and the watch lists and
// kernel-log keywords that the bare-metal endpoints hand to small hosts.
//
// Every call goes to the heartbeat server this agent's `ip` picks on the hash ring of the
// `heartbeatns` instances, over a connection checked out of the heartbeat pool `pool` (which
// belongs to the agent's owner and outlives the call); the connection is released on every path.
// Each call has a deadline of heartbeat.timeout seconds and carries a fresh session id. A failure
// means that no answer came from the server or that it refused the call; its text is the pool's
// error or the call's ("<CODE>: <message>"). Calls keep no state and are thread-safe: the
// heartbeat and version tasks and HTTP request tasks call them at the same time.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"
#include "grpc/pool.h"
#include "orvex3.pb.h"

namespace agent::grpc {

// "/orvex3.HeartBeater/HeartbeatAlive": `count` heartbeats of the host `ip`, stamped now.
common::Result<orvex3::HeartbeatAliveResponse> MineHeartbeatAlive(GrpcCache& pool, int64_t count,
                                                                 const std::string& ip);

// "/orvex3.HeartBeater/ReportVersion": the host `ip` runs `version`.
common::Status ReportVersion(GrpcCache& pool, const std::string& ip, const std::string& version);

// "/orvex3.HeartBeater/MonitorItems": the processes and ports to watch on the host `ip`.
common::Result<orvex3::MonitorItemsResponse> MinePlugins(GrpcCache& pool, const std::string& ip);

// "/orvex3.HeartBeater/KernelLogConf": the kernel-log keywords of the host `ip`, stamped now.
common::Result<orvex3::KernelLogConfResponse> MineKernelLogKeywords(GrpcCache& pool,
                                                                   const std::string& ip);

// The log copy of an alive answer: {"Ip":..,"Count":..,"TimeStamp":..} as compact JSON.
std::string formatAgentAliveResponse(const orvex3::HeartbeatAliveResponse& response);

// The log copy of a kernel-log answer: {"Items":[{"Id","Name","Content","ShortName"}...],
// "SessionId"} as compact JSON (the items' modify times are left out).
std::string formatKlogResponse(const orvex3::KernelLogConfResponse& response);

}  // namespace agent::grpc
