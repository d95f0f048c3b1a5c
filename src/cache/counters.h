// Process-wide counters of the spool and the send path (64-bit, atomic, never reset; read by the
// self statistics). The retry counters of the send queue and the refill live with the transfer
// client (grpc/transfer_stats.h); they are counted here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "metrics/gauge_vec.h"

namespace agent::cache {

// Spool lines that could not be read as a record.
std::atomic<int64_t>& UnmarshalFailedNum();

// Values moved from the send queue to the spool by spills.
std::atomic<int64_t>& SpilledNum();

// Values of transfer sends that timed out: the servers may have taken them, so the ones sent
// again (a later attempt, the spool) may arrive twice.
std::atomic<int64_t>& TimedOutNum();

// Values in spool files removed unsent to keep a spool within its bounds.
std::atomic<int64_t>& SpoolDroppedNum();
// The same count as a gauge family without labels, "agent_spool_dropped_values" (registered for
// the exposition at start).
std::shared_ptr<metrics::GaugeVec> SpoolDroppedValues();
// Adds `values` to SpoolDroppedNum and sets the gauge to the new total.
void CountSpoolDropped(int64_t values);

}  // namespace agent::cache
