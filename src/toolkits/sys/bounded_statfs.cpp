#include "toolkits/sys/bounded_statfs.h"

#include <pthread.h>

#include <condition_variable>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace agent::sys {

// The result of one call, shared by the waiting caller and the worker.
struct BoundedStatfs::Slot {
  std::mutex mu;  // guards every field below
  std::condition_variable answered;
  bool done = false;
  std::optional<common::Result<FsStats>> answer;  // set with done
};

// One worker's mailbox, shared by the BoundedStatfs and the worker thread.
struct BoundedStatfs::Worker {
  std::mutex mu;  // guards every field below
  std::condition_variable wake;
  std::string path;            // the request, valid while slot is set
  std::shared_ptr<Slot> slot;  // set by the caller, taken by the worker
  bool stop = false;           // end after the request at hand (abandoned or destroyed)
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
  workerThread_.join();  // idle: every call it took has answered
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
  worker_->wake.notify_all();  // it may have answered and gone idle meanwhile
  workerThread_.detach();
  worker_.reset();
}

common::Result<FsStats> BoundedStatfs::operator()(const std::string& path) {
  std::lock_guard callLock(callMu_);
  {
    std::lock_guard lock(mu_);
    auto it = hung_.find(path);
    if (it != hung_.end()) {
      std::lock_guard slotLock(it->second->mu);
      if (!it->second->done) {
        return common::Failure(
            fmt::format("statfs {}: an earlier call has not returned yet", path));
      }
    }
    if (it != hung_.end()) hung_.erase(it);
    if (!worker_ && HungCallsLocked() >= kMaxHungWorkers) {
      return common::Failure(fmt::format(
          "statfs {}: {} calls on other mounts have not returned yet", path, kMaxHungWorkers));
    }
  }
  if (common::Status started = EnsureWorker(); !started.ok()) {
    return common::Failure(fmt::format("statfs {}: {}", path, started.message()));
  }

  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(worker_->mu);
    worker_->path = path;
    worker_->slot = slot;
  }
  worker_->wake.notify_one();

  std::unique_lock slotLock(slot->mu);
  if (!slot->answered.wait_for(slotLock, limit_, [&] { return slot->done; })) {
    slotLock.unlock();
    AbandonWorker();
    std::lock_guard lock(mu_);
    hung_[path] = slot;
    return common::Failure(fmt::format("statfs {}: no answer within {} ms", path, limit_.count()));
  }
  return *slot->answer;
}

size_t BoundedStatfs::HungCalls() const {
  std::lock_guard lock(mu_);
  return HungCallsLocked();
}

size_t BoundedStatfs::HungCallsLocked() const {
  size_t count = 0;
  for (const auto& [path, slot] : hung_) {
    std::lock_guard slotLock(slot->mu);
    if (!slot->done) ++count;
  }
  return count;
}

void BoundedStatfs::Serve(const StatfsCall& call, Worker& worker) {
  pthread_setname_np(pthread_self(), "statfs-worker");
  std::unique_lock lock(worker.mu);
  for (;;) {
    worker.wake.wait(lock, [&] { return worker.stop || worker.slot != nullptr; });
    if (!worker.slot) return;  // stopped while idle
    std::shared_ptr<Slot> slot = std::move(worker.slot);
    const std::string path = std::move(worker.path);
    lock.unlock();
    common::Result<FsStats> answer = call(path);
    {
      std::lock_guard slotLock(slot->mu);
      slot->answer = std::move(answer);
      slot->done = true;
    }
    slot->answered.notify_all();
    lock.lock();
    if (worker.stop) return;  // abandoned to this call: a fresh worker serves the next ones
  }
}

}  // namespace agent::sys
