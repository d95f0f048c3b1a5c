// The production seams, kept apart so that code using only the clock does not pull in the
// transfer client.
#include "cache/delivery.h"
#include "common/task.h"
#include "grpc/transfer.h"

namespace agent::cache {

Delivery DefaultDelivery() {
  Delivery d;
  d.Update = [](const Batch& batch, int retry) { return grpc::Update(batch, retry); };
  d.UpdateGary = [](const Batch& batch) { return grpc::UpdateGary(batch); };
  d.Pause = [](std::stop_token token, std::chrono::milliseconds duration) {
    return common::SleepFor(token, duration);
  };
  d.Now = UnixNow;
  return d;
}

}  // namespace agent::cache
