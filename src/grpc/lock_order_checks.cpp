/*
 * Sets Abseil's process-wide deadlock detection to ignore lock-order cycles.
 */
#include "grpc/lock_order_checks.h"

#include <absl/synchronization/mutex.h>

namespace agent::grpc {

void SkipLibraryLockOrderChecks() {
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
}

}  // namespace agent::grpc
