// The send queue: a bounded first-in first-out queue of metric values between the collection
// tasks (many producers) and the consumer of the batcher (one consumer).
//
// Producers wait while the queue is full. A waiting producer's value is handed over in arrival
// order: when the consumer takes a value, the first waiting value moves into the freed place in
// the same step. The consumer learns, for each value taken, whether the queue was full again
// right after the take (a waiting producer refilled it, or the capacity is 0); that is the
// overflow rule of the batcher (such values are handed to the caller apart from the others).
//
// With capacity 0 the queue has no room: every value waits until the consumer takes it directly
// from its producer, and every take reports overflow.
//
// Thread-safe; one mutex guards everything and is held only for short sections.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <vector>

#include "cache/delivery.h"

namespace agent::cache {

class SendQueue {
 public:
  explicit SendQueue(size_t capacity);

  size_t Capacity() const { return capacity_; }

  // Adds one value, waiting while the queue is full. Returns false (value dropped) after Close.
  bool Push(MetricValue value);
  // Adds the values in order, one at a time as places free up. Returns the number accepted.
  size_t PushAll(std::vector<MetricValue>&& values);

  // Waits until `want` values (at least one) can be taken, a producer waits for room, the queue
  // is closed or `token` is stopped; true when values can be taken. Producers wake the consumer
  // only when one of these holds, so a consumer that asks for a whole batch sleeps through the
  // pushes that do not fill it.
  bool WaitReady(std::stop_token token, size_t want = 1);

  // Takes up to `max` values without waiting, appending those that pass the overflow rule to
  // `out` and those discarded by the rule to `*discarded` (dropped when it is null). Returns the
  // number of values discarded.
  size_t TakeInto(Batch& out, size_t max, Batch* discarded = nullptr);

  // Takes every value held (queued, then those of waiting producers, which are released), in
  // order, without the overflow rule. Nothing once the queue is closed.
  std::vector<MetricValue> TakeAll();

  // Closes the queue: later pushes are refused, waiting producers are released, and every value
  // still held (queued or waiting) is returned in order.
  std::vector<MetricValue> CloseAndDrain();

  // Values queued plus values waiting to enter.
  size_t Size() const;
  // Number of producers waiting for room right now (tests).
  size_t Waiting() const;

 private:
  // Moves the first waiting value into the queue (mu_ held).
  void admitOne();
  // The consumer waits and what it waits for is there (mu_ held).
  bool consumerDue() const;
  // Moves every value held into a list and admits every waiting producer (mu_ held).
  std::vector<MetricValue> drainLocked();

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any ready_;  // consumer: a value can be taken, or closed
  std::condition_variable admitted_;   // producers: a waiting value was admitted, or closed
  std::deque<MetricValue> queue_;      // guarded by mu_
  std::deque<MetricValue> waiting_;    // values of waiting producers, in arrival order
  uint64_t nextTicket_ = 0;            // ticket of the next waiting value
  uint64_t admittedCount_ = 0;         // waiting values admitted (or taken) so far
  bool consumerWaiting_ = false;
  size_t consumerWants_ = 1;           // values the waiting consumer asked for
  bool closed_ = false;
};

}  // namespace agent::cache
