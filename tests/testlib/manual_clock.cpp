/*
 * Implements a test clock whose wall and monotonic times change only through Advance, SetWall or
 * AdvanceToNextDeadline. One mutex and one condition variable are shared by the sleeping threads
 * and the test thread. SleepUntil records its deadline in a multiset, which AwaitSleepers counts
 * and NextDeadline reads, and each change of monotonic time notifies the sleepers so they recheck
 * their deadlines.
 */
#include "testlib/manual_clock.h"

namespace agent::testlib {

ManualClock::ManualClock(WallTime wallStart)
    : wall_(wallStart), mono_(MonoTime(std::chrono::hours(1000))) {}

common::Clock::WallTime ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

common::Clock::MonoTime ManualClock::Monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

bool ManualClock::SleepUntil(std::stop_token token, MonoTime deadline) const {
  std::unique_lock lock(mu_);
  // A multiset, because several sleepers can share one deadline; the returned iterator lets erase
  // remove only this sleeper's entry.
  auto entry = sleepers_.insert(deadline);
  cv_.notify_all();  // AwaitSleepers counts this sleeper
  // The stop_token overload also wakes the sleeper when a stop is requested.
  const bool reached = cv_.wait(lock, token, [&] { return mono_ >= deadline; });
  sleepers_.erase(entry);
  // A stopped sleeper reports false even when its deadline was reached as well.
  return reached && !token.stop_requested();
}

void ManualClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  mono_ += d;
  cv_.notify_all();
}

void ManualClock::SetWall(WallTime wall) {
  std::lock_guard lock(mu_);
  // There is no notify here, because sleepers wait on the monotonic time only.
  wall_ = wall;
}

bool ManualClock::AwaitSleepers(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return sleepers_.size() >= n; });
}

std::optional<common::Clock::MonoTime> ManualClock::NextDeadline() const {
  std::lock_guard lock(mu_);
  if (sleepers_.empty()) return std::nullopt;
  return *sleepers_.begin();
}

bool ManualClock::AdvanceToNextDeadline(std::size_t n) {
  if (!AwaitSleepers(n)) return false;
  std::lock_guard lock(mu_);
  const MonoTime next = *sleepers_.begin();
  // Example: with the monotonic time at 10 s and an earliest deadline of 13 s, both clocks move by
  // 3 s. A deadline already passed moves nothing.
  if (next > mono_) {
    wall_ += std::chrono::duration_cast<WallTime::duration>(next - mono_);
    mono_ = next;
  }
  cv_.notify_all();
  return true;
}

}  // namespace agent::testlib
