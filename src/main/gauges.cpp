#include "main/gauges.h"

#include "cache/counters.h"
#include "grpc/gauges.h"

namespace agent {

void RegisterPoolGauges(metrics::Registry& registry) {
  registry.Register(grpc::TransferConnCreateNums());
  registry.Register(grpc::HbsConnCreateNums());
  // Shown from the start, also while nothing was dropped.
  cache::SpoolDroppedValues()->Set(static_cast<double>(cache::SpoolDroppedNum().load()));
  registry.Register(cache::SpoolDroppedValues());
}

}  // namespace agent
