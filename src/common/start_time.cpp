/*
 * Keeps the start time in one relaxed atomic, so any thread may set or read it without a lock; it
 * reads 0 until set.
 */
#include "common/start_time.h"

#include <atomic>

namespace agent::common {
namespace {
std::atomic<int64_t> startTime{0};
}

int64_t StartTime() { return startTime.load(std::memory_order_relaxed); }
void SetStartTime(int64_t unixSeconds) { startTime.store(unixSeconds, std::memory_order_relaxed); }

}  // namespace agent::common
