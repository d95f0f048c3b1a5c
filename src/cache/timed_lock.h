// Taking a mutex with a time limit by polling try_lock (std::timed_mutex::try_lock_for goes
// through pthread_mutex_clocklock, which ThreadSanitizer does not follow on this toolchain).
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

namespace agent::cache {

// Locks `lock`'s mutex if it can be had within `limit`; true when locked.
template <class Mutex>
bool LockWithin(std::unique_lock<Mutex>& lock, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace agent::cache
