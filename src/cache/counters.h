// Process-wide counters of the spool (64-bit, atomic, never reset; read by the self statistics).
// The retry counters of the send queue and the refill live with the transfer client
// (grpc/transfer_stats.h); they are counted here.
#pragma once

#include <atomic>
#include <cstdint>

namespace agent::cache {

// Spool lines that could not be read as a record.
std::atomic<int64_t>& UnmarshalFailedNum();

}  // namespace agent::cache
