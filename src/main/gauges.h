// The gauge families of the connection pools and the spool, registered at start.
#pragma once

#include "metrics/registry.h"

namespace agent {

// Registers the connection-creation families of the transfer and heartbeat pools and the
// spool's dropped values (set at once to 0, so the family is exposed before any drop). Call it
// right after funcs::RegisterStartGauges (the host gauges of the start set). A family already in
// `registry` is skipped.
void RegisterPoolGauges(metrics::Registry& registry = metrics::DefaultRegistry());

}  // namespace agent
