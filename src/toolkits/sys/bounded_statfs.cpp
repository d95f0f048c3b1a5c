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
  std::optional<FsStats> stats;
  std::string error;
};

namespace {

// Runs `call` on a detached thread that fills `slot` when the call returns.
template <class SlotPtr>
void startCall(std::shared_ptr<const StatfsCall> call, const std::string& path, SlotPtr slot) {
  std::thread([call = std::move(call), path, slot = std::move(slot)] {
    std::string error;
    auto stats = (*call)(path, &error);
    std::lock_guard lock(slot->mu);
    slot->stats = stats;
    slot->error = std::move(error);
    slot->done = true;
    slot->answered.notify_all();
  }).detach();
}

template <class SlotType>
bool answered(SlotType& slot) {
  std::lock_guard lock(slot.mu);
  return slot.done;
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

BoundedStatfs::BoundedStatfs(StatfsCall call, std::chrono::milliseconds limit)
    : call_(std::make_shared<const StatfsCall>(std::move(call))), limit_(limit) {}

std::optional<FsStats> BoundedStatfs::operator()(const std::string& path, std::string* error) {
  {
    std::lock_guard lock(mu_);
    auto it = hung_.find(path);
    if (it != hung_.end()) {
      if (!answered(*it->second)) {
        setError(error, fmt::format("statfs {}: an earlier call has not returned yet", path));
        return std::nullopt;
      }
      hung_.erase(it);  // may free the slot: its lock is not held here
    }
  }

  auto slot = std::make_shared<Slot>();
  try {
    startCall(call_, path, slot);
  } catch (const std::system_error& e) {
    setError(error, fmt::format("statfs {}: cannot start a thread: {}", path, e.what()));
    return std::nullopt;
  }

  std::unique_lock slotLock(slot->mu);
  if (!slot->answered.wait_for(slotLock, limit_, [&] { return slot->done; })) {
    slotLock.unlock();
    std::lock_guard lock(mu_);
    hung_[path] = slot;
    setError(error, fmt::format("statfs {}: no answer within {} ms", path, limit_.count()));
    return std::nullopt;
  }
  if (!slot->stats) setError(error, slot->error);
  return slot->stats;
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
