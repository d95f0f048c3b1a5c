#include "toolkits/sys/bounded_statfs.h"

#include <pthread.h>

#include <condition_variable>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace agent::sys {

using SteadyClock = std::chrono::steady_clock;

// One list of calls, shared by the waiting caller and the worker.
struct BoundedStatfs::Batch {
  explicit Batch(std::vector<std::string> list)
      : paths(std::move(list)), answers(paths.size()), started(SteadyClock::now()) {}

  const std::vector<std::string> paths;
  std::mutex mu;  // guards every field below
  std::condition_variable finished;
  std::vector<std::optional<common::Result<FsStats>>> answers;  // one per path, as answered
  size_t current = 0;              // the call in progress
  SteadyClock::time_point started;  // when `current` began (the hand-over for the first)
  bool done = false;               // the worker is through the list
};

// One worker's mailbox, shared by the BoundedStatfs and the worker thread.
struct BoundedStatfs::Worker {
  std::mutex mu;  // guards every field below
  std::condition_variable wake;
  std::shared_ptr<Batch> batch;  // set by the caller, taken by the worker
  bool stop = false;             // end after the call at hand (abandoned or destroyed)
};

BoundedStatfs::BoundedStatfs(StatfsCall call, std::chrono::milliseconds limit)
    : call_(std::make_shared<const StatfsCall>(std::move(call))), limit_(limit) {}

BoundedStatfs::~BoundedStatfs() {
  std::lock_guard callLock(callMu_);
  if (!worker_) return;
  {
    std::lock_guard lock(worker_->mu);
    worker_->stop = true;
  }
  worker_->wake.notify_all();
  workerThread_.join();  // idle: every list it took has been answered
}

common::Status BoundedStatfs::EnsureWorker() {
  if (worker_) return {};
  auto worker = std::make_shared<Worker>();
  try {
    workerThread_ = std::thread([call = call_, worker] { Serve(*call, *worker); });
  } catch (const std::system_error& e) {
    return common::Failure(fmt::format("cannot start a thread: {}", e.what()));
  }
  worker_ = std::move(worker);
  return {};
}

void BoundedStatfs::AbandonWorker() {
  {
    std::lock_guard lock(worker_->mu);
    worker_->stop = true;
  }
  worker_->wake.notify_all();
  workerThread_.detach();
  worker_.reset();
}

common::Result<FsStats> BoundedStatfs::operator()(const std::string& path) {
  return (*this)(std::vector<std::string>{path}).front();
}

std::vector<common::Result<FsStats>> BoundedStatfs::operator()(
    const std::vector<std::string>& paths) {
  std::lock_guard callLock(callMu_);
  std::vector<std::optional<common::Result<FsStats>>> answers(paths.size());
  std::vector<size_t> remaining(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) remaining[i] = i;

  while (!remaining.empty()) {
    std::vector<size_t> todo;
    {
      std::lock_guard lock(mu_);
      for (size_t i : remaining) {
        auto it = hung_.find(paths[i]);
        if (it != hung_.end()) {
          std::unique_lock batchLock(it->second.batch->mu);
          if (!it->second.batch->answers[it->second.index]) {
            answers[i] = common::Failure(
                fmt::format("statfs {}: an earlier call has not returned yet", paths[i]));
            continue;
          }
          batchLock.unlock();
          hung_.erase(it);  // returned: measure again
        }
        todo.push_back(i);
      }
      if (!todo.empty() && !worker_ && HungCallsLocked() >= kMaxHungWorkers) {
        for (size_t i : todo) {
          answers[i] = common::Failure(fmt::format(
              "statfs {}: {} calls on other mounts have not returned yet", paths[i],
              kMaxHungWorkers));
        }
        break;
      }
    }
    if (todo.empty()) break;
    if (common::Status started = EnsureWorker(); !started.ok()) {
      for (size_t i : todo) {
        answers[i] = common::Failure(fmt::format("statfs {}: {}", paths[i], started.message()));
      }
      break;
    }
    const std::optional<size_t> hungAt = RunOnWorker(paths, todo, answers);
    if (!hungAt) break;
    remaining.assign(todo.begin() + static_cast<std::ptrdiff_t>(*hungAt) + 1, todo.end());
  }

  std::vector<common::Result<FsStats>> out;
  out.reserve(paths.size());
  for (auto& answer : answers) out.push_back(std::move(*answer));
  return out;
}

std::optional<size_t> BoundedStatfs::RunOnWorker(
    const std::vector<std::string>& paths, const std::vector<size_t>& todo,
    std::vector<std::optional<common::Result<FsStats>>>& answers) {
  std::vector<std::string> list;
  list.reserve(todo.size());
  for (size_t i : todo) list.push_back(paths[i]);
  auto batch = std::make_shared<Batch>(std::move(list));
  {
    std::lock_guard lock(worker_->mu);
    worker_->batch = batch;
  }
  worker_->wake.notify_one();

  // The worker reports only the end of the list; the caller wakes in between only when the call
  // in progress reaches its limit.
  std::optional<size_t> hung;
  {
    std::unique_lock batchLock(batch->mu);
    while (!batch->done) {
      const SteadyClock::time_point deadline = batch->started + limit_;
      if (SteadyClock::now() >= deadline && !batch->answers[batch->current]) {
        hung = batch->current;
        std::lock_guard lock(worker_->mu);
        worker_->stop = true;  // under the batch lock: the worker starts no further call
        break;
      }
      if (SteadyClock::now() >= deadline) {
        // Answered just at its limit: the worker is about to start the next call.
        batch->finished.wait_for(batchLock, std::chrono::milliseconds(1));
      } else {
        batch->finished.wait_until(batchLock, deadline);
      }
    }
    for (size_t k = 0; k < todo.size(); ++k) {
      if (batch->answers[k]) answers[todo[k]] = *batch->answers[k];
    }
  }
  if (!hung) return std::nullopt;

  const std::string& path = batch->paths[*hung];
  answers[todo[*hung]] =
      common::Failure(fmt::format("statfs {}: no answer within {} ms", path, limit_.count()));
  AbandonWorker();
  std::lock_guard lock(mu_);
  hung_[path] = Hung{batch, *hung};
  return hung;
}

size_t BoundedStatfs::HungCalls() const {
  std::lock_guard lock(mu_);
  return HungCallsLocked();
}

size_t BoundedStatfs::HungCallsLocked() const {
  size_t count = 0;
  for (const auto& [path, hung] : hung_) {
    std::lock_guard batchLock(hung.batch->mu);
    if (!hung.batch->answers[hung.index]) ++count;
  }
  return count;
}

void BoundedStatfs::Serve(const StatfsCall& call, Worker& worker) {
  pthread_setname_np(pthread_self(), "statfs-worker");
  std::unique_lock lock(worker.mu);
  for (;;) {
    worker.wake.wait(lock, [&] { return worker.stop || worker.batch != nullptr; });
    if (!worker.batch) return;  // stopped while idle
    std::shared_ptr<Batch> batch = std::move(worker.batch);
    lock.unlock();
    for (size_t i = 0; i < batch->paths.size(); ++i) {
      if (i > 0) {  // the first call's limit runs from the hand-over
        std::lock_guard batchLock(batch->mu);
        batch->current = i;
        batch->started = SteadyClock::now();
      }
      common::Result<FsStats> answer = call(batch->paths[i]);
      std::lock_guard batchLock(batch->mu);
      batch->answers[i] = std::move(answer);
      std::lock_guard stopLock(worker.mu);
      if (worker.stop) break;  // abandoned: the rest of the list went to a fresh worker
    }
    {
      std::lock_guard batchLock(batch->mu);
      batch->done = true;
    }
    batch->finished.notify_all();
    lock.lock();
    if (worker.stop) return;  // abandoned to a call that has now returned
  }
}

}  // namespace agent::sys
