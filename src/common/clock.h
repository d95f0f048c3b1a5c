// The one seam for time: wall time, monotonic time and a sleep that a stop ends at once.
//
// Every task and every timed step reads time and waits through a Clock it was handed, never
// through std::chrono clocks or std::this_thread directly, so that tests can drive it with a
// manual clock and run without real waits. Production code passes RealClock().
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace agent::common {

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using MonoTime = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  // Wall-clock time (what values are stamped with, what file names carry).
  virtual WallTime Now() const = 0;
  // Monotonic time (what deadlines and periods are measured on).
  virtual MonoTime Monotonic() const = 0;
  // Waits until Monotonic() reaches `deadline` or `token` is stopped. Returns false when the
  // token is stopped (also when both happened), true when the deadline was reached. Safe to call
  // from any number of threads at once.
  virtual bool SleepUntil(std::stop_token token, MonoTime deadline) const = 0;

  // SleepUntil(token, Monotonic() + duration); a duration of zero or less only checks the token.
  bool SleepFor(std::stop_token token, Duration duration) const;
  // Now() in whole Unix seconds.
  int64_t UnixSeconds() const;
};

// The system clocks and real waits. Stateless; lives as long as the process.
const Clock& RealClock();

}  // namespace agent::common
