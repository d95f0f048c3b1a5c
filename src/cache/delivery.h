// The seams of the delivery path: the transfer client calls, pauses and the clock. The send queue
// and the spool refill take one Delivery; tests replace its members so that nothing touches the
// network or sleeps for real.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "common/clock.h"
#include "common/status.h"
#include "orvex3.pb.h"

namespace agent::grpc {
struct Upstream;
}

namespace agent::cache {

using MetricValue = orvex3::TransferRequest_MetricValue;
using Batch = std::vector<MetricValue>;

struct Delivery {
  // Sends a batch to the transfer cluster; `retry` is the attempt number (0, 1, 2). The batch is
  // only read. Ok: delivered.
  std::function<common::Status(const Batch& batch, int retry)> Update;
  // Sends a batch to the gray transfer cluster.
  std::function<common::Status(const Batch& batch)> UpdateGary;
  // Waits `duration` unless `token` is stopped first; false when stopped.
  std::function<bool(std::stop_token token, std::chrono::milliseconds duration)> Pause;
  // The current Unix time in seconds.
  std::function<int64_t()> Now;
};

// True for a failed send that timed out: the servers may have taken the batch all the same.
bool MayHaveArrived(const common::Status& failed);

// The wall clock in Unix seconds.
int64_t UnixNow();

// The transfer client of the grpc module over `up`, and pauses and time from `clock`. Both must
// outlive the Delivery.
Delivery DefaultDelivery(const grpc::Upstream& up, const common::Clock& clock);

// A random whole number of seconds in [0, n), from the process-wide source, as a duration.
std::chrono::milliseconds RandomSeconds(int64_t n);

}  // namespace agent::cache
