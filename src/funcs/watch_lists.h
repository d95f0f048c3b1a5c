// The watch lists: the processes and the ports the first collector group and the common-process
// sampler watch.
//
// Both lists are published together as one immutable snapshot: a reader takes Get() once per
// pass and reads that snapshot; Publish replaces the whole of it. Thread-safe. Both lists start
// empty (nothing is watched); the owner keeps one WatchLists in Histories.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "orvex3.pb.h"

namespace agent::funcs {

// Type of a watched process: matched by the program name, or by a text in its arguments.
inline constexpr int32_t kProcessTypeCmd = 1;
inline constexpr int32_t kProcessTypeArg = 2;

struct WatchItems {
  std::vector<orvex3::MonitorProcess> MonitorProcesses;
  std::vector<uint32_t> Ports;
};

class WatchLists {
 public:
  std::shared_ptr<const WatchItems> Get() const {
    std::lock_guard lock(mu_);
    return items_;
  }
  void Publish(WatchItems items) {
    auto next = std::make_shared<const WatchItems>(std::move(items));
    std::lock_guard lock(mu_);
    items_ = std::move(next);
  }

 private:
  mutable std::mutex mu_;  // guards items_ (the pointer; the snapshot itself never changes)
  std::shared_ptr<const WatchItems> items_ = std::make_shared<const WatchItems>();
};

}  // namespace agent::funcs
