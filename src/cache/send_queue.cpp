/*
 * A bounded FIFO that hands values from many producers to one consumer, preserving arrival order.
 * Push appends directly only while no producer is waiting and there is room. Otherwise the value
 * goes into waiting_ with a ticket, and its producer sleeps on admitted_ until admittedCount_
 * passes that ticket. The consumer calls WaitReady and then TakeInto, where each take moves the
 * first waiting value into the freed place. drainLocked releases every waiting producer at once by
 * advancing admittedCount_ to nextTicket_.
 */
#include "cache/send_queue.h"

#include <algorithm>

namespace agent::cache {

SendQueue::SendQueue(size_t capacity) : capacity_(capacity) {}

bool SendQueue::Push(MetricValue value) {
  std::unique_lock lock(mu_);
  if (closed_) return false;
  // Checking waiting_ keeps a new producer from overtaking ones already waiting.
  if (waiting_.empty() && queue_.size() < capacity_) {
    queue_.push_back(std::move(value));
  } else {
    // Ticket t is released once admittedCount_ exceeds t, so ticket 0 goes at the first admission.
    const uint64_t ticket = nextTicket_++;
    waiting_.push_back(std::move(value));
    if (consumerDue()) ready_.notify_one();
    // A drain also releases the producer. The drainer then holds the value, so true still means it
    // was accepted.
    admitted_.wait(lock, [&] { return admittedCount_ > ticket; });
    return true;
  }
  if (consumerDue()) ready_.notify_one();
  return true;
}

size_t SendQueue::PushAll(std::vector<MetricValue>&& values) {
  size_t accepted = 0;
  {
    std::lock_guard lock(mu_);
    if (closed_) return 0;
    // Stops at the first value that does not fit; the rest go through Push one at a time, blocking
    // as needed.
    while (accepted < values.size() && waiting_.empty() && queue_.size() < capacity_) {
      queue_.push_back(std::move(values[accepted++]));
    }
    if (accepted > 0 && consumerDue()) ready_.notify_one();
  }
  for (; accepted < values.size(); ++accepted) {
    // Push fails only after close, so `accepted` counts the values placed before that.
    if (!Push(std::move(values[accepted]))) break;
  }
  return accepted;
}

bool SendQueue::consumerDue() const {
  // A waiting producer always makes the consumer due, since only a take can free room.
  return consumerWaiting_ && (queue_.size() >= consumerWants_ || !waiting_.empty());
}

bool SendQueue::WaitReady(std::stop_token token, size_t want) {
  std::unique_lock lock(mu_);
  consumerWaiting_ = true;
  // A want of 0 is treated as 1.
  consumerWants_ = std::max<size_t>(want, 1);
  // The stop_token wait returns the predicate's value, so it is false when stopped first.
  const bool ready = ready_.wait(lock, token, [&] { return closed_ || consumerDue(); });
  consumerWaiting_ = false;
  return ready && !closed_;
}

void SendQueue::admitOne() {
  queue_.push_back(std::move(waiting_.front()));
  waiting_.pop_front();
  ++admittedCount_;
}

size_t SendQueue::TakeInto(Batch& out, size_t max, Batch* discarded) {
  size_t discardedCount = 0;
  bool admitted = false;
  {
    std::lock_guard lock(mu_);
    for (size_t taken = 0; taken < max && !closed_; ++taken) {
      MetricValue value;
      if (!queue_.empty()) {
        value = std::move(queue_.front());
        queue_.pop_front();
        // Refills the freed place in the same step, which keeps waiting values in arrival order.
        if (!waiting_.empty()) {
          admitOne();
          admitted = true;
        }
      } else if (!waiting_.empty()) {  // capacity 0: straight from the producer
        value = std::move(waiting_.front());
        waiting_.pop_front();
        ++admittedCount_;
        admitted = true;
      } else {
        break;
      }
      // Full again right after the take: a producer was waiting for this place.
      if (queue_.size() == capacity_) {
        ++discardedCount;
        if (discarded) discarded->push_back(std::move(value));
      } else {
        out.push_back(std::move(value));
      }
    }
  }
  // notify_all is needed because each producer checks its own ticket.
  if (admitted) admitted_.notify_all();
  return discardedCount;
}

std::vector<MetricValue> SendQueue::drainLocked() {
  std::vector<MetricValue> held;
  held.reserve(queue_.size() + waiting_.size());
  for (auto& v : queue_) held.push_back(std::move(v));
  for (auto& v : waiting_) held.push_back(std::move(v));
  queue_.clear();
  waiting_.clear();
  // Every ticket issued so far now counts as admitted.
  admittedCount_ = nextTicket_;
  return held;
}

std::vector<MetricValue> SendQueue::TakeAll() {
  std::vector<MetricValue> held;
  {
    std::lock_guard lock(mu_);
    if (closed_) return held;
    held = drainLocked();
  }
  admitted_.notify_all();
  return held;
}

std::vector<MetricValue> SendQueue::CloseAndDrain() {
  std::vector<MetricValue> held;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    held = drainLocked();
  }
  admitted_.notify_all();
  ready_.notify_all();
  return held;
}

size_t SendQueue::Size() const {
  std::lock_guard lock(mu_);
  return queue_.size() + waiting_.size();
}

size_t SendQueue::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

}  // namespace agent::cache
