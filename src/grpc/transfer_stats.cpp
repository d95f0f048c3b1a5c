#include "grpc/transfer_stats.h"

namespace agent::grpc {
namespace {

struct Stats {
  std::atomic<int64_t> successNum{0};
  std::atomic<int64_t> currentLatency{0};
  std::atomic<int64_t> maxLatency{0};
  std::atomic<int64_t> retryNum{0};
  std::atomic<int64_t> grayRetryNum{0};
};

Stats& stats() {
  static Stats s;
  return s;
}

}  // namespace

std::atomic<int64_t>& TransferSuccessNum() { return stats().successNum; }
std::atomic<int64_t>& TransferCurrentLatency() { return stats().currentLatency; }
std::atomic<int64_t>& TransferMaxLatency() { return stats().maxLatency; }
std::atomic<int64_t>& TransferRetryNum() { return stats().retryNum; }
std::atomic<int64_t>& TransferGrayRetryNum() { return stats().grayRetryNum; }

void RaiseMax(std::atomic<int64_t>& max, int64_t value) {
  int64_t seen = max.load();
  while (value > seen && !max.compare_exchange_weak(seen, value)) {
  }
}

void ResetTransferStats() {
  for (auto* counter : {&stats().successNum, &stats().currentLatency, &stats().maxLatency,
                        &stats().retryNum, &stats().grayRetryNum}) {
    counter->store(0);
  }
}

}  // namespace agent::grpc
