// Sleeping on a stop token with the real clock, for code that has no Clock handed to it yet.
#pragma once

#include <chrono>
#include <stop_token>

#include "common/clock.h"

namespace agent::common {

// Sleeps for `duration` or until `token` is stopped. Returns false when stopped.
inline bool SleepFor(std::stop_token token, std::chrono::steady_clock::duration duration) {
  return RealClock().SleepFor(token, duration);
}

}  // namespace agent::common
