/*
 * Keeps the five transfer counters in one function-local static, so every accessor returns a
 * reference to the same atomic, shared by all threads from its first use; RaiseMax lifts a maximum
 * without a lock, and ResetTransferStats zeroes the five.
 */
#include "grpc/transfer_stats.h"

namespace agent::grpc {
namespace {

struct TransferStats {
  std::atomic<int64_t> successNum{0};
  std::atomic<int64_t> currentLatency{0};
  std::atomic<int64_t> maxLatency{0};
  std::atomic<int64_t> retryNum{0};
  std::atomic<int64_t> grayRetryNum{0};
};

TransferStats& transferStats() {
  static TransferStats s;
  return s;
}

}  // namespace

std::atomic<int64_t>& TransferSuccessNum() { return transferStats().successNum; }
std::atomic<int64_t>& TransferCurrentLatency() { return transferStats().currentLatency; }
std::atomic<int64_t>& TransferMaxLatency() { return transferStats().maxLatency; }
std::atomic<int64_t>& TransferRetryNum() { return transferStats().retryNum; }
std::atomic<int64_t>& TransferGrayRetryNum() { return transferStats().grayRetryNum; }

void RaiseMax(std::atomic<int64_t>& max, int64_t value) {
  int64_t seen = max.load();
  // On failure compare_exchange_weak reloads `seen`, so the loop retries only while `value` still
  // exceeds the stored maximum; max 5 with value 9 stores 9, value 3 leaves 5.
  while (value > seen && !max.compare_exchange_weak(seen, value)) {
  }
}

void ResetTransferStats() {
  for (auto* counter : {&transferStats().successNum, &transferStats().currentLatency, &transferStats().maxLatency,
                        &transferStats().retryNum, &transferStats().grayRetryNum}) {
    // Each store is separate, so the five are not zeroed as one step.
    counter->store(0);
  }
}

}  // namespace agent::grpc
