// The bounded queue between logging callers and one file writer task.
//
// Callers Push formatted lines; the writer takes everything pending at once (TakeAll), writes it
// and reports it written (MarkWritten). To write in batches rather than line by line, the writer
// lingers after the first line of a batch until `batchTarget` lines are pending, a Flush waits,
// the queue closes, or `linger` has passed; a caller wakes it only for the first line and when
// the target is reached. All members are guarded by one mutex. After Close, Push
// refuses new lines while the writer still takes every line pushed before; a caller waiting for
// room is woken by Close and gets false, so no caller waits on a closed queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace agent::log {

class LineQueue {
 public:
  LineQueue(size_t capacity, size_t batchTarget, std::chrono::microseconds linger)
      : capacity_(capacity), batchTarget_(batchTarget), linger_(linger) {}
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Moves `line` into the queue, waiting while `capacity` lines are pending. Returns false and
  // leaves `line` as it was when the queue is closed.
  bool Push(std::string& line);

  // Writer side: waits until lines are pending or the queue is closed, lingers as described
  // above, then swaps every pending line into `out` (which the caller has emptied). False once
  // closed and drained.
  bool TakeAll(std::vector<std::string>& out);

  // Writer side: `count` more lines of those taken have been written.
  void MarkWritten(size_t count);

  // Waits until every line pushed before this call is written, or until `deadline`. True when
  // they all are.
  bool WaitWritten(std::chrono::steady_clock::time_point deadline);

  // Refuses further lines and wakes every waiter.
  void Close();

  // Whether the writer is lingering for a fuller batch right now (a snapshot).
  bool WriterLingering();

 private:
  bool batchReady() const;  // mu_ held

  const size_t capacity_;
  const size_t batchTarget_;
  const std::chrono::microseconds linger_;
  std::mutex mu_;
  std::condition_variable pending_;   // writer waits for lines
  std::condition_variable room_;      // callers wait for room
  std::condition_variable written_;   // Flush waits for the writer
  std::vector<std::string> lines_;
  bool closed_ = false;
  bool writerWaiting_ = false;  // blocked for a first line
  bool lingering_ = false;      // waiting for a fuller batch
  size_t roomWaiters_ = 0;
  size_t flushWaiters_ = 0;
  uint64_t pushed_ = 0;
  uint64_t writtenCount_ = 0;
};

}  // namespace agent::log
