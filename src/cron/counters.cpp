/*
 * Keeps one process-wide counter set, built on first use, and records each pass latency, raising
 * the maximum only upward.
 */
#include "cron/counters.h"

namespace agent::cron {

CollectCounters& Counters() {
  static CollectCounters counters;
  return counters;
}

void RecordPassLatency(int64_t latencyMs) {
  CollectCounters& c = Counters();
  c.BuiltInCurrentLatency.store(latencyMs);
  int64_t max = c.BuiltInMaxLatency.load();
  // A failed exchange reloads max into the loop, which ends once max is at least latencyMs or the
  // store succeeds.
  while (latencyMs > max && !c.BuiltInMaxLatency.compare_exchange_weak(max, latencyMs)) {
  }
}

}  // namespace agent::cron
