/*
 * Implements the send path. RunConsumer and RunFlushTimer move queued values into items_ under the
 * batch lock and call sendDataLocked. That spools the overflow list, publishes the batch through
 * inflight_, tries the transfer and then the gray cluster, spools what failed, and evaluates the
 * back-off after unlocking. RunSpill empties the queue to the spool while transfer attempts fail,
 * and SpoolPendingOnStop gathers every held value within a bound.
 */
#include "cache/receive_data.h"

#include <fmt/format.h>

#include <cstdio>

#include "cache/counters.h"
#include "cache/timed_lock.h"
#include "grpc/transfer_stats.h"
#include "log/log.h"

namespace agent::cache {

using namespace std::chrono_literals;

size_t QueueCapacity(int64_t queuelen) {
  return queuelen < 0 ? kDefaultQueueLen : static_cast<size_t>(queuelen);
}

std::chrono::seconds FlushPeriod(int64_t frequency) {
  // A frequency of 0 or below becomes 1 second: -5 gives 1s, and 7 gives 7s.
  return std::chrono::seconds(frequency < 1 ? 1 : frequency);
}

ReceiveData::ReceiveData(size_t queueCapacity, Spool& spool, Delivery delivery)
    : queue_(queueCapacity), spool_(spool), delivery_(std::move(delivery)) {}

bool ReceiveData::Put(MetricValue value) { return queue_.Push(std::move(value)); }

size_t ReceiveData::PutAll(std::vector<MetricValue>&& values) {
  return queue_.PushAll(std::move(values));
}

void ReceiveData::RunConsumer(std::stop_token token) {
  // A stop during the start pause ends the task before consumerStarted_ is set, so the flush task
  // never takes queued values.
  if (!delivery_.Pause(token, RandomSeconds(10))) return;
  std::fputs("[cache][PackageDataTimer] start consumer data.\n", stdout);
  std::fflush(stdout);
  consumerStarted_.store(true);
  for (;;) {
    size_t want = 1;
    {
      BatchLock lock(mu_);
      if (stopped_.load()) return;
      want = roomLocked(*config::Get());
    }
    // The room can change between this wait and the relock, for example when a flush tick sends
    // meanwhile, so consumeLocked computes it again.
    if (!queue_.WaitReady(token, want)) return;
    BatchLock lock(mu_);
    if (stopped_.load()) return;
    consumeLocked(lock, token);
  }
}

size_t ReceiveData::roomLocked(const config::GlobalConfig& cfg) const {
  const int64_t size = cfg.package.size;
  // The result is at least 1, so even a full batch lets one value move: with size 100, 40 held
  // wants 60, and 100 or 120 held wants 1.
  return static_cast<int64_t>(items_.size()) < size ? static_cast<size_t>(size) - items_.size()
                                                    : 1;
}

void ReceiveData::consumeLocked(BatchLock& lock, std::stop_token token) {
  const config::ConfigPtr cfg = config::Get();
  takeQueuedLocked(*cfg);
  if (static_cast<int64_t>(items_.size()) >= cfg->package.size) sendDataLocked(lock, token);
}

void ReceiveData::takeQueuedLocked(const config::GlobalConfig& cfg) {
  Batch discarded;
  const size_t discardedCount =
      queue_.TakeInto(items_, roomLocked(cfg), cfg.resend.enabled ? &discarded : nullptr);
  for (size_t i = 0; i < discardedCount; ++i) {
    log::ERROR("[cache][StoreMetricValue] receiveQueue len exceed!");
  }
  if (!discarded.empty()) keepOverflow(std::move(discarded), cfg);
}

void ReceiveData::keepOverflow(Batch&& discarded, const config::GlobalConfig& cfg) {
  overflow_.insert(overflow_.end(), std::make_move_iterator(discarded.begin()),
                   std::make_move_iterator(discarded.end()));
  // Reaching kOverflowBatch writes the list at once, keeping it bounded between sends: with 950
  // held, 80 more make 1030, and all 1030 go to the spool.
  if (overflow_.size() >= kOverflowBatch) spoolOverflow(cfg);
}

void ReceiveData::spoolOverflow(const config::GlobalConfig& cfg) {
  if (overflow_.empty()) return;
  spool_.startToStore(overflow_, cfg.resend.datadir);
  if (!cfg.transfer.gray.empty()) spool_.startToStore(overflow_, cfg.resend.datadirgray);
  overflow_.clear();
}

void ReceiveData::RunFlushTimer(std::stop_token token, std::chrono::seconds period) {
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        next - std::chrono::steady_clock::now());
    if (!delivery_.Pause(token, std::max(wait, 0ms))) return;
    // Like a ticker: a tick missed while a send ran is dropped, not queued.
    const auto now = std::chrono::steady_clock::now();
    // Ticks stay on multiples of the period from the start, skipping any that passed: with a
    // period of 10s and next at 10, waking at 35 sets next to 40.
    do next += period; while (next <= now);
    BatchLock lock(mu_);
    // This is tested after the lock is taken, since SpoolPendingOnStop may have moved the batch
    // out while this task waited for the lock.
    if (stopped_.load()) return;
    // The consumer leaves a batch that is not full in the queue: the tick takes it.
    if (consumerStarted_.load()) takeQueuedLocked(*config::Get());
    if (!items_.empty()) {
      sendDataLocked(lock, token);
    } else {
      spoolOverflow(*config::Get());
    }
  }
}

void ReceiveData::RunSpill(std::stop_token token) {
  // Each round starts spill_seconds after the previous one started (at once after a longer one),
  // less kSpillSlack, so that a late wake-up never stretches the time between two spills.
  auto roundStart = std::chrono::steady_clock::now();
  for (;;) {
    // The period is read again each round; a setting of 0 or below waits 1 second.
    const auto period =
        std::chrono::seconds(std::max<int64_t>(config::Get()->resend.spill_seconds, 1));
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        roundStart + period - kSpillSlack - std::chrono::steady_clock::now());
    if (!delivery_.Pause(token, std::max(wait, 0ms))) return;
    roundStart = std::chrono::steady_clock::now();
    if (stopped_.load()) return;
    if (SpillDue()) Spill();
    spool_.FlushIfDue();
  }
}

bool ReceiveData::SpillDue() const {
  const config::ConfigPtr cfg = config::Get();
  return cfg->resend.enabled && cfg->resend.spill_seconds > 0 && transferFailed_.load();
}

size_t ReceiveData::Spill() {
  Batch held = queue_.TakeAll();
  if (held.empty()) return 0;
  const config::ConfigPtr cfg = config::Get();
  // Values are written in slices of kSpillWrite: 2500 values make writes of 1000, 1000 and 500,
  // each also to the gray spool when gray is set.
  for (size_t begin = 0; begin < held.size(); begin += kSpillWrite) {
    const auto from = held.begin() + static_cast<std::ptrdiff_t>(begin);
    const Batch part(std::make_move_iterator(from),
                     std::make_move_iterator(from + static_cast<std::ptrdiff_t>(std::min(
                                                        kSpillWrite, held.size() - begin))));
    spool_.startToStore(part, cfg->resend.datadir);
    if (!cfg->transfer.gray.empty()) spool_.startToStore(part, cfg->resend.datadirgray);
  }
  SpilledNum().fetch_add(static_cast<int64_t>(held.size()));
  log::INFOF("[cache][spill] {} values moved to the spool", held.size());
  return held.size();
}

void ReceiveData::appendData(MetricValue value) {
  std::lock_guard lock(mu_);
  items_.push_back(std::move(value));
}

size_t ReceiveData::ItemsSize() {
  std::lock_guard lock(mu_);
  return items_.size();
}

size_t ReceiveData::OverflowSize() {
  std::lock_guard lock(mu_);
  return overflow_.size();
}

void ReceiveData::sendData(std::stop_token token) {
  BatchLock lock(mu_);
  sendDataLocked(lock, token);
}

void ReceiveData::sendDataLocked(BatchLock& lock, std::stop_token token) {
  const int64_t now = delivery_.Now();
  backoff_.ReqCount.fetch_add(1);
  const config::ConfigPtr cfg = config::Get();
  // Written first: the overflow list stays empty while this send holds the batch lock, so a stop
  // that cannot take the lock leaves nothing behind in it.
  spoolOverflow(*cfg);
  // The batch becomes a shared const vector so SpoolPendingOnStop can copy it through inflight_
  // while this send runs. items_ is reset because a moved-from vector's contents are unspecified.
  auto batch = std::make_shared<const Batch>(std::move(items_));
  items_ = Batch();
  items_.reserve(static_cast<size_t>(std::max<int64_t>(cfg->package.size, 0)));
  {
    std::lock_guard guard(inflightMu_);
    // Both clusters start pending, and each settle call clears one after its outcome.
    inflight_ = InFlight{batch, true, true};
  }
  sendToTransfer(token, *batch, now, *cfg);
  // Settling right after each cluster lets a stop spool only the clusters still open: a stop
  // during the gray attempts writes the batch to the gray spool only.
  settle(true);
  sendToGray(token, *batch, now, *cfg);
  settle(false);
  lock.unlock();
  backoff_.Evaluate(now);
}

void ReceiveData::sendToTransfer(std::stop_token token, const Batch& batch, int64_t now,
                                 const config::GlobalConfig& cfg) {
  // While the window is open the batch is spooled even with resend.enabled false, and no attempt
  // is counted for the back-off.
  if (backoff_.Transfer.Open(now)) {
    spool_.startToStore(batch, cfg.resend.datadir);
    return;
  }
  const auto send = [&](int attempt) { return delivery_.Update(batch, attempt); };
  if (!attempts(token, send, batch.size(), false) && cfg.resend.enabled) {
    spool_.startToStore(batch, cfg.resend.datadir);
  }
}

void ReceiveData::sendToGray(std::stop_token token, const Batch& batch, int64_t now,
                             const config::GlobalConfig& cfg) {
  if (backoff_.Gray.Open(now)) {
    fmt::print(stdout,
               "===>[gray] reqNum: {}, success: {}, failed: {}, StartSleepTime: {}, sleep time: "
               "{}\n",
               backoff_.ReqCount.load(), backoff_.SuccessCountGray.load(),
               backoff_.FailedCountGray.load(), backoff_.Gray.StartSleepTime.load(),
               backoff_.Gray.SleepTime.load());
    std::fflush(stdout);
    spool_.startToStore(batch, cfg.resend.datadirgray);
    return;
  }
  if (cfg.transfer.gray.empty()) return;
  const auto send = [&](int) { return delivery_.UpdateGary(batch); };
  if (!attempts(token, send, batch.size(), true) && cfg.resend.enabled) {
    spool_.startToStore(batch, cfg.resend.datadirgray);
  }
}

bool ReceiveData::attempts(std::stop_token token, const std::function<common::Status(int)>& send,
                           size_t values, bool gray) {
  std::atomic<int64_t>& retries = gray ? grpc::TransferGrayRetryNum() : grpc::TransferRetryNum();
  std::atomic<int64_t>& successes = gray ? backoff_.SuccessCountGray : backoff_.SuccessCount;
  std::atomic<int64_t>& failures = gray ? backoff_.FailedCountGray : backoff_.FailedCount;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      retries.fetch_add(1);
      // The wait is a random 0 to 4 seconds before the second attempt and 0 to 29 before the
      // third. A stop during the wait gives up without further attempts.
      if (!delivery_.Pause(token, RandomSeconds(attempt == 1 ? 5 : 30))) return false;
    }
    const common::Status sent = send(attempt);
    // Only transfer attempts set the spill flag, after each try, so the latest outcome decides: a
    // failure followed by a success leaves it false.
    if (!gray) transferFailed_.store(!sent.ok());
    if (sent.ok()) {
      successes.fetch_add(1);
      return true;
    }
    failures.fetch_add(1);
    if (MayHaveArrived(sent)) TimedOutNum().fetch_add(static_cast<int64_t>(values));
    if (gray) {
      log::ERROR("[grpc][sendData] sender to transfer gray failed, retry ", attempt);
    } else {
      log::ERROR("[cache][sendData] ReceiveData， sender to transfer failed, retry ", attempt);
    }
  }
  return false;
}

void ReceiveData::settle(bool transfer) {
  std::lock_guard guard(inflightMu_);
  (transfer ? inflight_.transferPending : inflight_.grayPending) = false;
  if (!inflight_.transferPending && !inflight_.grayPending) inflight_.batch.reset();
}

ReceiveData::InFlight ReceiveData::inflight() {
  std::lock_guard guard(inflightMu_);
  return inflight_;
}

bool ReceiveData::SpoolPendingOnStop(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const auto remaining = [&] {
    return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now()));
  };
  const config::ConfigPtr cfg = config::Get();
  // With resend disabled nothing is closed or marked stopped, so the tasks go on sending.
  if (!cfg->resend.enabled) return true;
  stopped_.store(true);
  Batch pending = queue_.CloseAndDrain();
  {
    // A send in progress holds the batch lock for long; its batch is read through inflight_.
    BatchLock lock(mu_, std::defer_lock);
    // At most half the remaining bound goes to waiting for the batch lock, leaving the rest for
    // the spool writes. If a send holds the lock that long, items_ and overflow_ stay where they
    // are.
    if (LockWithin(lock, remaining() / 2)) {
      for (Batch* held : {&items_, &overflow_}) {
        pending.insert(pending.end(), std::make_move_iterator(held->begin()),
                       std::make_move_iterator(held->end()));
        held->clear();
      }
    }
  }
  const InFlight sending = inflight();
  const auto withInFlight = [&](bool pendingThere) {
    Batch out;
    // The in-flight batch is copied, not moved, because the send may still be reading it. It goes
    // first, followed by the gathered values.
    if (pendingThere && sending.batch) out = *sending.batch;
    out.insert(out.end(), pending.begin(), pending.end());
    return out;
  };
  bool complete = true;
  const auto store = [&](const Batch& batch, const std::string& dir) {
    if (batch.empty()) return;
    const bool stored = spool_.TryStore(batch, dir, remaining());
    complete = complete && stored;
    log::INFOF("[cache][SpoolPendingOnStop] {} values {} to spool {}", batch.size(),
               stored ? "written" : "NOT written", dir);
  };
  // A batch whose transfer outcome is already known is left out of the main spool, but it can
  // still go to the gray one.
  store(withInFlight(sending.transferPending), cfg->resend.datadir);
  if (!cfg->transfer.gray.empty()) {
    store(withInFlight(sending.grayPending), cfg->resend.datadirgray);
  }
  return complete;
}

}  // namespace agent::cache
