// Relayed upload client: forwards a complete transfer request that a local program or a small host
// handed the agent (its own session id, address, values and token) to the transfer cluster, and
// turns the outcome into a result record the HTTP handler answers with.
//
// Unlike the agent's own sends (transfer.h) a relayed request keeps the caller's token, and the
// caller's session id and address when they are given. Each call goes over the relay channel of
// its address (transfer.h, RelayChannel), not through the pool of the agent's own sends. Nothing is retried or spooled here. The caller's
// token never appears in a log line in clear. Thread-safe: called from HTTP request tasks, many at
// once; the statistics (thirdpart_stats.h) change atomically.
#pragma once

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "grpc/transfer.h"
#include "orvex3.pb.h"

namespace agent::grpc {

// Return codes of ThirdPartUpload (the gray variant sets none).
inline constexpr int kRetEmptyPoint = 110104;
inline constexpr int kRetNoTransferAddr = 110105;
inline constexpr int kRetDialFailed = 110106;
inline constexpr int kRetEmptyToken = 110107;
inline constexpr int kRetCallFailed = 110108;
inline constexpr int kRetAllInvalid = 110109;

struct ThirdPartResult {
  common::Status status;  // ok, or the failure the record's "Message" also names
  // The result record; a map, so it is written with its keys in ascending byte order:
  // "Total", "Valid", "Invalid", "SessionId" (gray: "SessionID"), "Message", "RetCode" (not gray).
  nlohmann::json record;
};

// Forwards `request` to the transfer cluster (transfer.addr, else one `transferns` instance).
// `request` is changed in place before the call: an empty Ip becomes the configured `ip`, an empty
// SessionId a fresh UUID (the record keeps the session id as the caller gave it). A request
// without values is answered "empty point" (110104, ok) before any lookup or dial; one without a
// token is refused (110107) and never sent. A server answer in which every value is invalid is a
// failure (110109); one in which only some are is a success whose record names the counts.
// `retry` is the caller's attempt number; only 0 logs the request.
ThirdPartResult ThirdPartUpload(const Upstream& up, orvex3::TransferRequest& request, int retry);

// The same to the gray cluster (one `transfergray` instance; no fixed address). The record starts
// with "Total", "Invalid" 0 and "SessionID" and carries no "RetCode"; a request without values
// returns just that, ok. Success changes the gray statistics.
ThirdPartResult ThirdPartGaryUpload(const Upstream& up, orvex3::TransferRequest& request,
                                    int retry);

}  // namespace agent::grpc
