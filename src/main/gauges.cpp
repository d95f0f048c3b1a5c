#include "main/gauges.h"

#include "grpc/gauges.h"

namespace agent {

void RegisterPoolGauges(metrics::Registry& registry) {
  registry.Register(grpc::TransferConnCreateNums());
  registry.Register(grpc::HbsConnCreateNums());
}

}  // namespace agent
