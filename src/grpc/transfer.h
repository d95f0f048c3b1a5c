// Transfer client: sends metric values to the transfer cluster, one unary call per send.
//
// A send either succeeds (the server answered; its total and invalid counts are only logged) or
// fails, meaning nothing is known to have arrived. Sends never retry; retries,
// spooling and the gray decision belong to the callers. Every request carries a fresh session id,
// the configured `ip` and the access token (transfer.token); the token never appears in a log line
// in clear. Thread-safe: called from the send queue, the spool refill and HTTP request tasks.
#pragma once

#include <span>
#include <string>

#include "common/status.h"
#include "config/config.h"
#include "grpc/pool.h"
#include "grpc/relay_channels.h"
#include "nameservice/name_container.h"
#include "orvex3.pb.h"

namespace agent::grpc {

// What a transfer call uses of the agent's state: the transfer connection pool, the name table
// and the kept channels of relayed sends (null: relayed sends dial a channel for each call). All
// belong to the agent's owner and outlive every call.
struct Upstream {
  GrpcCache& pool;
  const nameservice::NameContainer& names;
  RelayChannels* relay = nullptr;
};

// The channel of a relayed send to `addr`: the kept one when `up` keeps channels, else one made
// for the call. Fails as Dial does.
common::Result<std::shared_ptr<::grpc::Channel>> RelayChannel(const Upstream& up,
                                                              const std::string& addr);

// The address of the transfer cluster: transfer.addr when it is set, else one instance of
// `transferns` ("<ip>:<port>"); empty when neither is known.
std::string TransferAddr(const Upstream& up, const config::GlobalConfig& cfg);

// Numeric values to the transfer cluster over a pooled connection ("/orvex3.Transfer/Update").
// Address: transfer.addr when set, else one `transferns` instance. `retry` is the caller's
// attempt number (0 for a first attempt); only attempt 0 logs the request. An empty list is ok
// at once without any lookup or dial. Failures: "get transfer addr from zk failed", the pool's
// failure, or the call's ("<CODE>: <message>", e.g. "DEADLINE_EXCEEDED: ...").
common::Status Update(const Upstream& up,
                      std::span<const orvex3::TransferRequest_MetricValue> values, int retry);
// The same with the values already in `request`, which is sent as it is (no copy of its values);
// its session id, ip and token are set here.
common::Status Update(const Upstream& up, orvex3::TransferRequest& request, int retry);

// The same values to the gray cluster (one `transfergray` instance) over its relay channel
// (RelayChannel). Failures: "get UpdateGary addr from zk failed", a dial failure or the call's.
common::Status UpdateGary(const Upstream& up,
                          std::span<const orvex3::TransferRequest_MetricValue> values);
common::Status UpdateGary(const Upstream& up, orvex3::TransferRequest& request);

// Text values to the transfer cluster over its relay channel (RelayChannel)
// ("/orvex3.Transfer/StringUpdate"). Failures as for UpdateGary, with the address lookup of
// Update.
common::Status StringUpdate(const Upstream& up,
                            std::span<const orvex3::TransferStringRequest_MetricValue> values);
common::Status StringUpdate(const Upstream& up, orvex3::TransferStringRequest& request);

// The log copy of a string request: {"sessionid","ip","metricvalues":[{"metric","endpoint",
// "tags","value","timestamp"}...]} as compact JSON (no token).
std::string formatTransferStringRequest(const orvex3::TransferStringRequest& request);

// The response as the log lines show it: {"Total","Invalid","Latency","Message","SessionId"}, the
// server's texts bounded.
std::string ResponseJson(const orvex3::TransferResponse& response);

// The request in the Protocol Buffers text format with the token masked (log lines).
std::string RequestText(const orvex3::TransferRequest& request);

}  // namespace agent::grpc
