// Process-wide statistics of the relayed uploads (values pushed through the local API and by
// small hosts, sent on to the transfer cluster and to the gray cluster); read by the self
// statistics. All are 64-bit counters changed with atomic operations.
#pragma once

#include <atomic>
#include <cstdint>

namespace agent::grpc {

// Values sent by successful relayed uploads to the transfer cluster.
std::atomic<int64_t>& ThirdPartSuccessNum();
// Relayed upload requests that failed (counted by the push and bare-metal routes).
std::atomic<int64_t>& ThirdPartFailedNum();
// Invalid values reported by the last successful relayed upload that reported any.
std::atomic<int64_t>& ThirdPartInvalidPoints();
// Latency of the last successful relayed upload, and the largest seen.
std::atomic<int64_t>& ThirdPartCurrentLatency();
std::atomic<int64_t>& ThirdPartMaxLatency();

// The same for the gray cluster.
std::atomic<int64_t>& ThirdPartGraySuccessNum();
std::atomic<int64_t>& ThirdPartGrayFailedNum();
std::atomic<int64_t>& ThirdPartGrayInvalidPoints();
std::atomic<int64_t>& ThirdPartGrayCurrentLatency();
std::atomic<int64_t>& ThirdPartGrayMaxLatency();

}  // namespace agent::grpc
