/*
 * Keeps one gRPC channel per address in a mutex-guarded map: Get hands back a usable kept channel,
 * or else dials a new one and stores it.
 */
#include "grpc/relay_channels.h"

#include "grpc/dial.h"

namespace agent::grpc {

common::Result<std::shared_ptr<::grpc::Channel>> RelayChannels::Get(const std::string& addr) {
  std::lock_guard lock(mu_);
  const auto kept = channels_.find(addr);
  if (kept != channels_.end()) {
    if (Usable(*kept->second)) return kept->second;
    channels_.erase(kept);
  }
  common::Result<std::shared_ptr<::grpc::Channel>> dialled = Dial(addr);
  if (!dialled.ok()) return dialled;
  // The map is ordered by address, so the channel dropped is the one whose address sorts first
  // (for example "a:1" before "b:1"), not the oldest.
  if (channels_.size() >= maxAddresses_ && !channels_.empty()) channels_.erase(channels_.begin());
  channels_.emplace(addr, *dialled);
  return dialled;
}

size_t RelayChannels::Size() const {
  std::lock_guard lock(mu_);
  return channels_.size();
}

}  // namespace agent::grpc
