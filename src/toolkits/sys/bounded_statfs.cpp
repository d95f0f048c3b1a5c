#include "toolkits/sys/bounded_statfs.h"

#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace agent::sys {

// The result of one call, shared by the waiting caller and the helper thread.
struct BoundedStatfs::Slot {
  std::mutex mu;  // guards every field below
  std::condition_variable answered;
  bool done = false;
  std::optional<common::Result<FsStats>> answer;  // set with done
};

namespace {

// Runs `call` on a detached thread that fills `slot` when the call returns.
template <class SlotPtr>
void startCall(std::shared_ptr<const StatfsCall> call, const std::string& path, SlotPtr slot) {
  std::thread([call = std::move(call), path, slot = std::move(slot)] {
    common::Result<FsStats> answer = (*call)(path);
    std::lock_guard lock(slot->mu);
    slot->answer = std::move(answer);
    slot->done = true;
    slot->answered.notify_all();
  }).detach();
}

template <class SlotType>
bool answered(SlotType& slot) {
  std::lock_guard lock(slot.mu);
  return slot.done;
}

}  // namespace

BoundedStatfs::BoundedStatfs(StatfsCall call, std::chrono::milliseconds limit)
    : call_(std::make_shared<const StatfsCall>(std::move(call))), limit_(limit) {}

common::Result<FsStats> BoundedStatfs::operator()(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    auto it = hung_.find(path);
    if (it != hung_.end()) {
      if (!answered(*it->second)) {
        return common::Failure(
            fmt::format("statfs {}: an earlier call has not returned yet", path));
      }
      hung_.erase(it);  // may free the slot: its lock is not held here
    }
  }

  auto slot = std::make_shared<Slot>();
  try {
    startCall(call_, path, slot);
  } catch (const std::system_error& e) {
    return common::Failure(fmt::format("statfs {}: cannot start a thread: {}", path, e.what()));
  }

  std::unique_lock slotLock(slot->mu);
  if (!slot->answered.wait_for(slotLock, limit_, [&] { return slot->done; })) {
    slotLock.unlock();
    std::lock_guard lock(mu_);
    hung_[path] = slot;
    return common::Failure(fmt::format("statfs {}: no answer within {} ms", path, limit_.count()));
  }
  return *slot->answer;
}

size_t BoundedStatfs::HungCalls() const {
  std::lock_guard lock(mu_);
  size_t count = 0;
  for (const auto& [path, slot] : hung_) {
    if (!answered(*slot)) ++count;
  }
  return count;
}

}  // namespace agent::sys
