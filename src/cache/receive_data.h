// ReceiveData: the send queue, the current batch and the send procedure with its back-off.
//
// Values enter through Put/PutAll (the collection tasks), move from the queue into the batch
// (`items`) and leave in sendData when the batch holds package.size values (the consumer task)
// or the flush task fires every package.frequency seconds. The consumer sleeps until the queue
// holds what fills the batch (or a producer waits for room), so that a host whose values do not
// fill a batch between two ticks wakes it on no push at all; the flush tick then moves what the
// queue holds into the batch itself before it sends. sendData makes up to three attempts to
// the transfer cluster (and, when transfer.gray is set, three to the gray cluster), spools the
// batch when all fail and resend.enabled is true, and goes straight to the spool while a back-off
// window is open. Settings read at each send: package.size, transfer.gray, resend.enabled,
// resend.datadir, resend.datadirgray.
//
// Overflow: while a send holds the batch lock the queue fills up, and values that the overflow
// rule of the queue discards afterwards would be lost. With resend.enabled they are kept in an
// overflow list instead and appended to the spool of resend.datadir (and of resend.datadirgray
// when transfer.gray is set) in one write: when the list holds kOverflowBatch values, at the
// start of the next send, on a flush tick that finds the batch empty, and at a stop. Every
// send starts by writing the list, so the list is empty whenever a send holds the batch lock.
//
// Spill: with resend.spill_seconds above 0 (and resend.enabled), while the newest attempt to the
// transfer cluster failed, the spill task moves every value held by the queue to the spool(s)
// at least every resend.spill_seconds seconds, so that a crash during an outage loses no more
// than that and the batch being sent. The batch being sent goes on with its attempts; the first
// successful attempt stops the spilling. A value leaves memory either by a send or by a spool
// write, never both.
//
// Locks, in the order they may be taken:
//  - mu_ (the batch lock) guards items_, overflow_ and the whole send procedure; it is held
//    across the network calls, the retry pauses and the spool writes of one send.
//  - then, each for a short section: the queue's lock, inflightMu_, the spool's append mutex.
// SpoolPendingOnStop never waits for mu_ longer than its bound, so a send in progress (which may
// hold mu_ for a minute) cannot block it; it reads the batch being sent through inflight_.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "cache/backoff.h"
#include "cache/delivery.h"
#include "cache/send_queue.h"
#include "cache/spool.h"
#include "config/config.h"

namespace agent::cache {

// Capacity used when package.queuelen is negative.
inline constexpr size_t kDefaultQueueLen = 10000;
// Number of overflow values that are written to the spool at once, without waiting for a send
// or a flush tick (bounds the overflow list).
inline constexpr size_t kOverflowBatch = 1000;

// Number of values a spill writes to the spool at once.
inline constexpr size_t kSpillWrite = 1000;
// How much earlier than resend.spill_seconds after the previous one a spill round starts.
inline constexpr std::chrono::milliseconds kSpillSlack{250};

// The queue capacity for a configured package.queuelen (negative -> kDefaultQueueLen).
size_t QueueCapacity(int64_t queuelen);
// The flush period for a configured package.frequency (below 1 -> 1 second).
std::chrono::seconds FlushPeriod(int64_t frequency);

class ReceiveData {
 public:
  ReceiveData(size_t queueCapacity, Spool& spool, Delivery delivery);

  // Producers: put values into the send queue, waiting while it is full. False (value dropped)
  // once the queue was closed by SpoolPendingOnStop.
  bool Put(MetricValue value);
  size_t PutAll(std::vector<MetricValue>&& values);

  // The consumer task (StoreMetricValue): a random start pause of 0 to 9 seconds, then moves
  // queued values into the batch and sends each full batch, until `token` is stopped.
  void RunConsumer(std::stop_token token);

  // The flush task (PackageDataTimer): every `period`, sends the batch when it is not empty.
  void RunFlushTimer(std::stop_token token, std::chrono::seconds period);

  // The spill task: every resend.spill_seconds less kSpillSlack (read at each round; 0 rounds
  // about once a second and does nothing), spills when SpillDue() and flushes earlier spool writes to the disk;
  // until `token` is stopped or SpoolPendingOnStop ran.
  void RunSpill(std::stop_token token);
  // resend.enabled, resend.spill_seconds above 0, and the newest attempt to the transfer
  // cluster failed.
  bool SpillDue() const;
  // Moves every value held by the queue (waiting producers' values included) to the spool of
  // resend.datadir, and of resend.datadirgray when transfer.gray is set; logs and counts them.
  // Returns their number.
  size_t Spill();

  // Appends one value to the batch under the batch lock (no size check).
  void appendData(MetricValue value);

  // Sends the current batch (even an empty one), spools it where needed, empties it and updates
  // the back-off. `token` ends the retry pauses early (the remaining attempts are then skipped).
  void sendData(std::stop_token token = {});

  // For a process stop: closes the queue and appends every value still queued, waiting in a
  // producer, in the batch, in the overflow list or in a send in progress (for each cluster
  // whose outcome is still open) to the spool of resend.datadir, and of resend.datadirgray when
  // transfer.gray is set.
  // Does nothing when resend.enabled is false. Returns within about `bound`; false when some
  // values could not be written in time. After it, the consumer and the flush task send nothing.
  bool SpoolPendingOnStop(std::chrono::milliseconds bound);

  BackoffState& Backoff() { return backoff_; }
  SendQueue& Queue() { return queue_; }
  // Number of values in the batch (takes the batch lock).
  size_t ItemsSize();
  // Number of values in the overflow list (takes the batch lock).
  size_t OverflowSize();

 private:
  // The batch being sent and which of its clusters still have no outcome.
  struct InFlight {
    std::shared_ptr<const Batch> batch;
    bool transferPending = false;
    bool grayPending = false;
  };
  using BatchLock = std::unique_lock<std::mutex>;

  // Moves queued values into the batch (batch lock held); sends when it is full.
  void consumeLocked(BatchLock& lock, std::stop_token token);
  // Moves up to roomLocked() queued values into the batch under the overflow rule (batch lock
  // held); sends nothing.
  void takeQueuedLocked(const config::GlobalConfig& cfg);
  // Values missing from a full batch, at least 1 (batch lock held).
  size_t roomLocked(const config::GlobalConfig& cfg) const;
  // sendData with the batch lock held; releases it before the back-off evaluation.
  void sendDataLocked(BatchLock& lock, std::stop_token token);
  // Keeps values discarded by the overflow rule for the spool (batch lock held).
  void keepOverflow(Batch&& discarded, const config::GlobalConfig& cfg);
  // Appends the overflow list to the spool(s) and empties it (batch lock held).
  void spoolOverflow(const config::GlobalConfig& cfg);
  void sendToTransfer(std::stop_token token, const Batch& batch, int64_t now,
                      const config::GlobalConfig& cfg);
  void sendToGray(std::stop_token token, const Batch& batch, int64_t now,
                  const config::GlobalConfig& cfg);
  // Up to three attempts of `send` with a batch of `values` values; counts, pauses and logs.
  // True when one succeeds.
  bool attempts(std::stop_token token, const std::function<common::Status(int)>& send,
                size_t values, bool gray);
  void settle(bool transfer);
  InFlight inflight();

  SendQueue queue_;
  Spool& spool_;
  Delivery delivery_;
  BackoffState backoff_;

  std::mutex mu_;  // the batch lock
  Batch items_;          // guarded by mu_
  Batch overflow_;       // guarded by mu_; values discarded by the overflow rule, for the spool
  std::atomic<bool> stopped_{false};  // set by SpoolPendingOnStop; read under mu_
  // Set once the consumer's start pause is over: the flush task takes queued values only then.
  std::atomic<bool> consumerStarted_{false};
  std::atomic<bool> transferFailed_{false};  // the newest attempt to the transfer cluster failed

  std::mutex inflightMu_;  // guards inflight_
  InFlight inflight_;
};

}  // namespace agent::cache
