#include "grpc/thirdpart_stats.h"

namespace agent::grpc {
namespace {

struct Stats {
  std::atomic<int64_t> successNum{0};
  std::atomic<int64_t> failedNum{0};
  std::atomic<int64_t> invalidPoints{0};
  std::atomic<int64_t> currentLatency{0};
  std::atomic<int64_t> maxLatency{0};
  std::atomic<int64_t> graySuccessNum{0};
  std::atomic<int64_t> grayFailedNum{0};
  std::atomic<int64_t> grayInvalidPoints{0};
  std::atomic<int64_t> grayCurrentLatency{0};
  std::atomic<int64_t> grayMaxLatency{0};
};

Stats& stats() {
  static Stats s;
  return s;
}

}  // namespace

std::atomic<int64_t>& ThirdPartSuccessNum() { return stats().successNum; }
std::atomic<int64_t>& ThirdPartFailedNum() { return stats().failedNum; }
std::atomic<int64_t>& ThirdPartInvalidPoints() { return stats().invalidPoints; }
std::atomic<int64_t>& ThirdPartCurrentLatency() { return stats().currentLatency; }
std::atomic<int64_t>& ThirdPartMaxLatency() { return stats().maxLatency; }
std::atomic<int64_t>& ThirdPartGraySuccessNum() { return stats().graySuccessNum; }
std::atomic<int64_t>& ThirdPartGrayFailedNum() { return stats().grayFailedNum; }
std::atomic<int64_t>& ThirdPartGrayInvalidPoints() { return stats().grayInvalidPoints; }
std::atomic<int64_t>& ThirdPartGrayCurrentLatency() { return stats().grayCurrentLatency; }
std::atomic<int64_t>& ThirdPartGrayMaxLatency() { return stats().grayMaxLatency; }

}  // namespace agent::grpc
