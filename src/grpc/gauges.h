// The two gauge families of the connection pools, created when the program loads. The local
// HTTP interface registers them for exposition; the pools only set them.
//
//   transfer_connections_create{connections="TransferCreate"} = TransferCreateGrpcConnections
//   heartbeat_connections_create{connections="HbsCreate"}     = HbsCreateGrpcConnections
#pragma once

#include <cstdint>
#include <memory>

#include "metrics/gauge_vec.h"

namespace agent::grpc {

// Help text of both families.
inline constexpr const char* kConnCreateHelp = "connections create nums";

std::shared_ptr<metrics::GaugeVec> TransferConnCreateNums();
std::shared_ptr<metrics::GaugeVec> HbsConnCreateNums();

enum class ConnPool { Transfer, Hbs };

// Sets the creation gauge of `pool` (with its label value) to `count`.
void SetConnCreateGauge(ConnPool pool, int64_t count);

}  // namespace agent::grpc
