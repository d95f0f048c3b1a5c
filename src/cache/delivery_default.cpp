// The production seams, kept apart so that code using only the clock does not pull in the
// transfer client.
#include "cache/delivery.h"
#include "grpc/transfer.h"

namespace agent::cache {

Delivery DefaultDelivery(const grpc::Upstream& up, const common::Clock& clock) {
  Delivery d;
  d.Update = [up](const Batch& batch, int retry) { return grpc::Update(up, batch, retry); };
  d.UpdateGary = [up](const Batch& batch) { return grpc::UpdateGary(up, batch); };
  d.Pause = [&clock](std::stop_token token, std::chrono::milliseconds duration) {
    return clock.SleepFor(token, duration);
  };
  d.Now = [&clock] { return clock.UnixSeconds(); };
  return d;
}

}  // namespace agent::cache
