/*
 * Runs the send back-off. Once ten or more batches have been counted, Evaluate passes each
 * cluster's attempt counts to its window and then zeroes the counters. A window closes after any
 * success, or steps to the next length after none.
 */
#include "cache/backoff.h"

namespace agent::cache {

int64_t NextSleepTime(int64_t current) {
  switch (current) {
    case 0: return 30;
    case 30: return 60;
    case 60: return 120;
    case 120: return 300;
    default: return current;
  }
}

bool BackoffWindow::Open(int64_t now) const {
  const int64_t start = StartSleepTime.load();
  const int64_t length = SleepTime.load();
  return start > 0 && length > 0 && now - start < length;
}

void BackoffWindow::Evaluate(int64_t now, int64_t successes, int64_t failures) {
  // A running window is left alone, counting to the end: start 1000 with length 30 skips every
  // evaluation until now is 1031.
  if (failures <= 0 || now - StartSleepTime.load() <= SleepTime.load()) return;
  if (successes > 0) {
    StartSleepTime.store(0);
    SleepTime.store(0);
  } else {
    StartSleepTime.store(now);
    SleepTime.store(NextSleepTime(SleepTime.load()));
  }
}

void BackoffState::Evaluate(int64_t now) {
  std::lock_guard lock(evalMu_);
  if (ReqCount.load() < 10) return;
  Transfer.Evaluate(now, SuccessCount.load(), FailedCount.load());
  Gray.Evaluate(now, SuccessCountGray.load(), FailedCountGray.load());
  ReqCount.store(0);
  SuccessCount.store(0);
  FailedCount.store(0);
  SuccessCountGray.store(0);
  FailedCountGray.store(0);
}

}  // namespace agent::cache
