/*
 * Supplies the process-wide real Clock, plus the SleepFor and UnixSeconds helpers built on the
 * virtual calls.
 */
#include "common/clock.h"

#include <condition_variable>
#include <mutex>

namespace agent::common {
namespace {

class SystemClock final : public Clock {
 public:
  WallTime Now() const override { return std::chrono::system_clock::now(); }
  MonoTime Monotonic() const override { return std::chrono::steady_clock::now(); }

  bool SleepUntil(std::stop_token token, MonoTime deadline) const override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so the wait ends only on the deadline or a stop and returns
    // false; the token check then tells which of the two happened.
    return !cv.wait_until(lock, token, deadline, [] { return false; }) &&
           !token.stop_requested();
  }
};

}  // namespace

bool Clock::SleepFor(std::stop_token token, Duration duration) const {
  if (duration <= Duration::zero()) return !token.stop_requested();
  return SleepUntil(token, Monotonic() + duration);
}

int64_t Clock::UnixSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
}

const Clock& RealClock() {
  // A function-local static, built on the first call and shared by every caller.
  static const SystemClock clock;
  return clock;
}

}  // namespace agent::common
