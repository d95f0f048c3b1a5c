/*
 * Keeps three per-name statistics maps, each a function-local static behind its own reader-writer
 * lock. Getters copy a map under a shared lock. RecordPluginRun updates the maps one after another
 * under each map's exclusive lock, then adds to the atomic value count.
 */
#include "plugins/stats.h"

#include <mutex>
#include <shared_mutex>

namespace agent::plugins {
namespace {

struct GuardedMap {
  mutable std::shared_mutex mu;  // guards values
  PluginStatMap values;

  PluginStatMap Copy() const {
    std::shared_lock lock(mu);
    return values;
  }
};

// The static is built once, on the first call, even when several threads call at the same moment.
GuardedMap& currentLatency() {
  static GuardedMap m;
  return m;
}
GuardedMap& maxLatency() {
  static GuardedMap m;
  return m;
}
GuardedMap& failedNum() {
  static GuardedMap m;
  return m;
}

}  // namespace

PluginStatMap GetCurrentLatencyMap() { return currentLatency().Copy(); }
PluginStatMap GetMaxLantencyMap() { return maxLatency().Copy(); }
PluginStatMap GetFailedNumMap() { return failedNum().Copy(); }

std::atomic<int64_t>& PluginProcesNum() {
  static std::atomic<int64_t> count{0};
  return count;
}

void RecordPluginRun(const std::string& name, int64_t latencyMs, bool failed, int64_t values) {
  {
    // Each lock is released before the next map is locked, so a reader may see the new current
    // latency while the maximum or failure count is not updated yet.
    std::unique_lock lock(currentLatency().mu);
    currentLatency().values[name] = latencyMs;
  }
  {
    std::unique_lock lock(maxLatency().mu);
    // operator[] inserts 0 for a new name, so a first run of 5 ms stores 5, while a first run of 0
    // ms leaves 0.
    int64_t& max = maxLatency().values[name];
    if (latencyMs > max) max = latencyMs;
  }
  if (failed) {
    std::unique_lock lock(failedNum().mu);
    ++failedNum().values[name];
  }
  PluginProcesNum().fetch_add(values);
}

}  // namespace agent::plugins
