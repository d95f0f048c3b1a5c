/*
 * Holds the ten relayed-upload counters, five for the main cluster and five for the gray one, in
 * one function-local static, and gives out a reference to one member per accessor. Every counter
 * starts at 0.
 */
#include "grpc/thirdpart_stats.h"

namespace agent::grpc {
namespace {

struct ThirdPartStats {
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

// A function-local static is built on first use, and thread-safely, so a counter used during
// another file's static initialisation already exists.
ThirdPartStats& thirdPartStats() {
  static ThirdPartStats s;
  return s;
}

}  // namespace

std::atomic<int64_t>& ThirdPartSuccessNum() { return thirdPartStats().successNum; }
std::atomic<int64_t>& ThirdPartFailedNum() { return thirdPartStats().failedNum; }
std::atomic<int64_t>& ThirdPartInvalidPoints() { return thirdPartStats().invalidPoints; }
std::atomic<int64_t>& ThirdPartCurrentLatency() { return thirdPartStats().currentLatency; }
std::atomic<int64_t>& ThirdPartMaxLatency() { return thirdPartStats().maxLatency; }
std::atomic<int64_t>& ThirdPartGraySuccessNum() { return thirdPartStats().graySuccessNum; }
std::atomic<int64_t>& ThirdPartGrayFailedNum() { return thirdPartStats().grayFailedNum; }
std::atomic<int64_t>& ThirdPartGrayInvalidPoints() { return thirdPartStats().grayInvalidPoints; }
std::atomic<int64_t>& ThirdPartGrayCurrentLatency() { return thirdPartStats().grayCurrentLatency; }
std::atomic<int64_t>& ThirdPartGrayMaxLatency() { return thirdPartStats().grayMaxLatency; }

}  // namespace agent::grpc
