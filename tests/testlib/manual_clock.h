// A Clock for tests: time moves only when the test advances it, and sleepers wake when the time
// they wait for is reached (or their token is stopped). Thread-safe.
//
// Typical use with a task on another thread:
//   ManualClock clock;
//   std::jthread task([&](std::stop_token t) { Run(t, clock); });
//   ASSERT_TRUE(clock.AwaitSleepers(1));   // the task is waiting now
//   clock.Advance(std::chrono::seconds(1)); // ... and runs its next step
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>

#include "common/clock.h"

namespace agent::testlib {

class ManualClock final : public common::Clock {
 public:
  // Starts at wall time `wallStart` (default 2024-01-01 00:00:00 UTC).
  explicit ManualClock(WallTime wallStart = WallTime(std::chrono::seconds(1704067200)));

  WallTime Now() const override;
  MonoTime Monotonic() const override;
  bool SleepUntil(std::stop_token token, MonoTime deadline) const override;

  // Moves both clocks forward by `d` and wakes the sleepers whose deadline is reached.
  void Advance(Duration d);
  // Sets the wall clock alone (the monotonic clock does not move), as an operator or NTP would.
  void SetWall(WallTime wall);

  // Waits (in real time, at most `limit`) until at least `n` threads are sleeping on this clock.
  bool AwaitSleepers(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The earliest deadline a thread is sleeping for, if any.
  std::optional<MonoTime> NextDeadline() const;
  // Advances to the earliest deadline a thread sleeps for (after waiting for `n` sleepers);
  // false when no thread came to sleep within the limit.
  bool AdvanceToNextDeadline(std::size_t n = 1);

 private:
  mutable std::mutex mu_;  // guards every member below
  mutable std::condition_variable_any cv_;
  WallTime wall_;
  MonoTime mono_;
  mutable std::multiset<MonoTime> sleepers_;
};

}  // namespace agent::testlib
