// Helpers for long-running tasks: every task is a function taking a std::stop_token, started as
// a std::jthread from the start sequence. Sleeps wait on the token so that a stop ends them at
// once (tests stop tasks; production never does).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace agent::common {

// Sleeps for `duration` or until `token` is stopped. Returns false when stopped.
inline bool SleepFor(std::stop_token token, std::chrono::steady_clock::duration duration) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, token, duration, [] { return false; }) && !token.stop_requested();
}

}  // namespace agent::common
