// A read of /proc or of a directory tree with a time limit.
//
// Some reads can block for a long time and cannot be interrupted: a walk of a directory on a
// network mount whose server is gone, or the command line of a process whose memory map is
// locked by a stuck page fault. A BoundedRead runs each read on a thread of its own (named as
// given) and waits for it at most `limit`. A read that has not answered by then is abandoned:
// "[sys][BoundedRead] timeout, read:<what> abandoned" is logged (WARN, as the command runner logs
// the kill of a command that ran too long), the call fails with "<what>: timeout after <limit>
// ms", and the thread ends by itself when the read returns (its late result is dropped). A
// thread that cannot be started fails the call, and a read that throws fails it with "<what>:
// <the exception's text>".
//
// At most kMaxHung abandoned reads exist at a time per BoundedRead; while that many have not
// returned, calls fail at once without a thread ("<what>: <n> earlier reads still hung").
//
// Thread-safe. The threads own what they use, so a BoundedRead may go while a read is hung.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/status.h"

namespace agent::sys {

class BoundedRead {
 public:
  static constexpr int kMaxHung = 4;

  // `threadName`: at most 15 characters.
  BoundedRead(std::chrono::milliseconds limit, std::string threadName)
      : limit_(limit), name_(std::move(threadName)), hung_(std::make_shared<std::atomic<int>>(0)) {}

  // The result of `read`, or a failure naming `what` when it did not answer within the limit.
  template <class T>
  common::Result<T> Run(const std::string& what, std::function<common::Result<T>()> read) const;

  // Abandoned reads that have not returned yet (tests, diagnostics).
  int Hung() const { return hung_->load(); }

 private:
  common::Status busy(const std::string& what) const;
  common::Status timedOut(const std::string& what) const;

  std::chrono::milliseconds limit_;
  std::string name_;
  std::shared_ptr<std::atomic<int>> hung_;
};

template <class T>
common::Result<T> BoundedRead::Run(const std::string& what,
                                   std::function<common::Result<T>()> read) const {
  if (hung_->load() >= kMaxHung) return busy(what);
  struct Call {
    std::mutex mu;
    std::condition_variable done;
    std::optional<common::Result<T>> result;
    bool abandoned = false;
  };
  auto call = std::make_shared<Call>();
  std::thread worker;
  try {
    worker = std::thread([call, read = std::move(read), hung = hung_, name = name_, what] {
      pthread_setname_np(pthread_self(), name.c_str());
      // A reader that throws (no memory for what it lists) fails like one that could not read.
      std::optional<common::Result<T>> got;
      try {
        got.emplace(read());
      } catch (const std::exception& e) {
        got.emplace(common::Failure(what + ": " + e.what()));
      } catch (...) {
        got.emplace(common::Failure(what + ": unknown failure"));
      }
      common::Result<T> result = std::move(*got);
      std::lock_guard lock(call->mu);
      if (call->abandoned) {
        hung->fetch_sub(1);
        return;
      }
      call->result.emplace(std::move(result));
      call->done.notify_one();
    });
  } catch (const std::system_error& e) {
    return common::Failure(what + ": " + e.what());
  }
  std::unique_lock lock(call->mu);
  if (call->done.wait_for(lock, limit_, [&call] { return call->result.has_value(); })) {
    lock.unlock();
    worker.join();
    return std::move(*call->result);
  }
  call->abandoned = true;
  hung_->fetch_add(1);
  lock.unlock();
  worker.detach();
  return timedOut(what);
}

}  // namespace agent::sys
