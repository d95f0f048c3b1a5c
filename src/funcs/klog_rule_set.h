// The kernel-log rules of this host, compiled: the list the heartbeat server handed out last,
// kept by the owner beside the watch lists (funcs::Histories).
//
// The "klog-rules" task publishes each answer whole; the list is compiled once per change, and
// readers share that compiled snapshot. The follower asks Version() per line (one atomic load)
// and takes a new snapshot only when it has changed; the collector takes a snapshot per run.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "config/config.h"
#include "funcs/klog_rules.h"

namespace agent::funcs {

class KlogRuleSet {
 public:
  KlogRuleSet();

  // Replaces the whole list with `rules`, compiling it when it differs from the current one.
  // Returns true when this call changed the list or was the first publication.
  bool Publish(std::vector<config::KlogConf> rules);

  // Whether a list has been published yet (the follower waits for the first one).
  bool Published() const;

  // Changes each time Publish changes the list (0 before the first publication).
  uint64_t Version() const { return version_.load(std::memory_order_acquire); }

  // The current list compiled; an empty list before the first publication. The snapshot stays
  // valid while held, whatever is published meanwhile.
  std::shared_ptr<const KlogMatcher> Snapshot() const;

 private:
  mutable std::mutex mu_;  // guards current_ (the pointer; the matcher itself is never changed)
  std::shared_ptr<const KlogMatcher> current_;
  std::atomic<uint64_t> version_{0};
  std::mutex publishMu_;   // serialises Publish: compare, compile and swap as one step
};

}  // namespace agent::funcs
