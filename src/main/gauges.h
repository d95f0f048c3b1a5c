// The gauge families registered at start, before any collector runs.
#pragma once

#include "metrics/registry.h"

namespace agent {

// Registers the host gauges of the start set (CPU, disk I/O, disk capacity, network, load) and
// then the two connection-creation families of the transfer and heartbeat pools, in that order.
// A family already in `registry` is skipped, so a second call changes nothing.
void RegisterStartGauges(metrics::Registry& registry = metrics::DefaultRegistry());

}  // namespace agent
