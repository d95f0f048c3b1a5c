#include "main/gauges.h"

#include "funcs/gauges.h"
#include "grpc/gauges.h"

namespace agent {

void RegisterStartGauges(metrics::Registry& registry) {
  funcs::RegisterStartGauges(registry);
  registry.Register(grpc::TransferConnCreateNums());
  registry.Register(grpc::HbsConnCreateNums());
}

}  // namespace agent
