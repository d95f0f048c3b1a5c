// The collection self-counters, process-wide, read by the self statistics.
//
// All are changed with atomic operations by the collection tasks; readers load them at any time.
#pragma once

#include <atomic>
#include <cstdint>

namespace agent::cron {

struct CollectCounters {
  std::atomic<int64_t> BuiltInProcesNum{0};       // values produced by all passes since start
  std::atomic<int64_t> BuiltInCurrentLatency{0};  // ms of the latest pass of any group
  std::atomic<int64_t> BuiltInMaxLatency{0};      // largest pass duration in ms; only grows
  std::atomic<int64_t> LastUploadTime{0};         // Unix s when a pass last queued a value
};

CollectCounters& Counters();

// Stores `latencyMs` as the current latency and, when larger, as the maximum (compare-exchange).
void RecordPassLatency(int64_t latencyMs);

}  // namespace agent::cron
