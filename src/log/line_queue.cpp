/*
 * Implements the queue's handshake under mu_. The counters roomWaiters_ and flushWaiters_ and the
 * flags writerWaiting_ and lingering_ let each side notify a condition variable only when someone
 * is waiting on it.
 */
#include "log/line_queue.h"

namespace agent::log {

bool LineQueue::Push(std::string& line) {
  std::unique_lock lock(mu_);
  while (lines_.size() >= capacity_ && !closed_) {
    ++roomWaiters_;
    room_.wait(lock);
    --roomWaiters_;
  }
  if (closed_) return false;
  lines_.push_back(std::move(line));
  ++pushed_;
  // The check uses equality, not >=, so a lingering writer is woken once per batch and not by
  // every later push.
  const bool wake = writerWaiting_ || (lingering_ && lines_.size() == batchTarget_);
  writerWaiting_ = false;
  lock.unlock();
  if (wake) pending_.notify_one();
  return true;
}

bool LineQueue::TakeAll(std::vector<std::string>& out) {
  std::unique_lock lock(mu_);
  while (lines_.empty() && !closed_) {
    writerWaiting_ = true;
    pending_.wait(lock);
  }
  writerWaiting_ = false;
  if (!batchReady()) {
    lingering_ = true;
    // wait_for rechecks batchReady, so after a timeout the writer still takes whatever lines are
    // pending.
    pending_.wait_for(lock, linger_, [this] { return batchReady(); });
    lingering_ = false;
  }
  // Empty only when the queue is closed and drained, which ends the writer loop.
  if (lines_.empty()) return false;
  out.swap(lines_);
  if (roomWaiters_ > 0) room_.notify_all();
  return true;
}

bool LineQueue::batchReady() const {
  return closed_ || flushWaiters_ > 0 || lines_.size() >= batchTarget_;
}

void LineQueue::MarkWritten(size_t count) {
  std::lock_guard lock(mu_);
  writtenCount_ += count;
  if (flushWaiters_ > 0) written_.notify_all();
}

bool LineQueue::WaitWritten(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // Snapshots pushed_, so lines pushed after this call are not waited for.
  const uint64_t target = pushed_;
  ++flushWaiters_;
  // A flush waiter makes batchReady true; this nudge ends a linger early.
  if (lingering_) pending_.notify_one();
  const bool done = written_.wait_until(lock, deadline, [&] { return writtenCount_ >= target; });
  --flushWaiters_;
  return done;
}

bool LineQueue::WriterLingering() {
  std::lock_guard lock(mu_);
  return lingering_;
}

void LineQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  pending_.notify_all();
  room_.notify_all();
}

}  // namespace agent::log
