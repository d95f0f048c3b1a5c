// The send back-off: when every attempt of ten batches in a row failed, sending to a cluster
// stops for a window of 30, then 60, 120 and 300 seconds, and batches go straight to the spool.
// One successful attempt in a set of ten batches closes the window.
//
// Counters are atomics. The window fields are read and written by sendData under the batch lock,
// except in Evaluate, which runs after the lock is released and is then their only writer
// (serialised by its own mutex, taken without any other lock held).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace agent::cache {

// The window length that follows `current`: 0 -> 30 -> 60 -> 120 -> 300; others unchanged.
int64_t NextSleepTime(int64_t current);

// The window of one cluster.
struct BackoffWindow {
  std::atomic<int64_t> StartSleepTime{0};  // Unix seconds; 0 when there is no window
  std::atomic<int64_t> SleepTime{0};       // seconds; 0 when there is no window

  // True when `now` lies inside the window.
  bool Open(int64_t now) const;
  // Closes, lengthens or keeps the window after a set of batches with these attempt counts.
  void Evaluate(int64_t now, int64_t successes, int64_t failures);
};

struct BackoffState {
  // Batches handled since the last evaluation.
  std::atomic<int64_t> ReqCount{0};
  // Attempts to the transfer cluster and to the gray cluster since the last evaluation.
  std::atomic<int64_t> SuccessCount{0}, FailedCount{0};
  std::atomic<int64_t> SuccessCountGray{0}, FailedCountGray{0};
  BackoffWindow Transfer;
  BackoffWindow Gray;

  // After each batch: every ten batches or more, updates both windows and zeroes the counters.
  // Two sends finishing together evaluate one after the other (evalMu_).
  void Evaluate(int64_t now);

 private:
  std::mutex evalMu_;
};

}  // namespace agent::cache
