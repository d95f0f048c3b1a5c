/*
 * Recognises a timed-out send by its message prefix, reads the wall clock and draws random pause
 * lengths for the delivery path.
 */
#include "cache/delivery.h"

#include <ctime>

#include "common/random.h"

namespace agent::cache {

bool MayHaveArrived(const common::Status& failed) {
  return !failed.ok() && failed.message().starts_with("DEADLINE_EXCEEDED");
}

int64_t UnixNow() { return static_cast<int64_t>(std::time(nullptr)); }

std::chrono::milliseconds RandomSeconds(int64_t n) {
  return std::chrono::seconds(common::RandIntn(n));
}

}  // namespace agent::cache
