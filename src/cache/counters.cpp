/*
 * Each counter is a function-local static, created on first use and shared by every caller. The
 * dropped count also drives a gauge.
 */
#include "cache/counters.h"

namespace agent::cache {

std::atomic<int64_t>& UnmarshalFailedNum() {
  static std::atomic<int64_t> count{0};
  return count;
}

std::atomic<int64_t>& SpilledNum() {
  static std::atomic<int64_t> count{0};
  return count;
}

std::atomic<int64_t>& TimedOutNum() {
  static std::atomic<int64_t> count{0};
  return count;
}

std::atomic<int64_t>& SpoolDroppedNum() {
  static std::atomic<int64_t> count{0};
  return count;
}

std::shared_ptr<metrics::GaugeVec> SpoolDroppedValues() {
  static const auto family = std::make_shared<metrics::GaugeVec>(
      metrics::FullName("agent", "spool", "dropped_values"),
      "values removed unsent from the spool to keep it within its bounds",
      std::vector<std::string>{});
  return family;
}

void CountSpoolDropped(int64_t values) {
  // fetch_add returns the old value, so adding `values` gives the new total: 5 held plus 3 sets
  // the gauge to 8.
  const int64_t total = SpoolDroppedNum().fetch_add(values) + values;
  SpoolDroppedValues()->Set(static_cast<double>(total));
}

}  // namespace agent::cache
