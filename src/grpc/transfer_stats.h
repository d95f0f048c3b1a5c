// Process-wide statistics of the numeric transfer send (read by the self statistics).
// All are 64-bit counters changed with atomic operations.
#pragma once

#include <atomic>
#include <cstdint>

namespace agent::grpc {

// Values sent by successful Update calls since start (all values of the call).
std::atomic<int64_t>& TransferSuccessNum();
// Latency of the last successful Update response.
std::atomic<int64_t>& TransferCurrentLatency();
// Largest Latency seen in a successful Update response.
std::atomic<int64_t>& TransferMaxLatency();
// Retries of the send queue and spool refill: one before every second and third attempt to the
// transfer cluster / to the gray cluster. Counted by those callers.
std::atomic<int64_t>& TransferRetryNum();
std::atomic<int64_t>& TransferGrayRetryNum();

// Raises `max` to `value` when it is larger (a compare-exchange loop, so concurrent raises never
// lose the largest).
void RaiseMax(std::atomic<int64_t>& max, int64_t value);

// Zeroes all five (tests).
void ResetTransferStats();

}  // namespace agent::grpc
