// The gauge families of the connection pools, registered at start.
#pragma once

#include "metrics/registry.h"

namespace agent {

// Registers the connection-creation families of the transfer and heartbeat pools. Call it right
// after funcs::RegisterStartGauges (the host gauges of the start set), so the two come
// last in the exposition. A family already in `registry` is skipped.
void RegisterPoolGauges(metrics::Registry& registry = metrics::DefaultRegistry());

}  // namespace agent
