/*
 * Reads the host's memory counters once per call and derives used and free memory and four
 * percentages of the totals. It sets the four memory gauges and returns eight gauge values. The
 * atomic flag makes gauge registration happen only once across calls.
 */
#include "funcs/mem.h"

#include <atomic>

#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/meminfo.h"

namespace agent::funcs {

namespace {

// Set once the memory gauges are registered. Only the memory group's task runs MemMetrics.
std::atomic<bool> registerMem{false};

// 100 * part / total rounded to one decimal; 0 when total is 0.
double RoundedPercent(uint64_t part, uint64_t total) {
  // Covers a host without swap: a SwapTotal of 0 gives 0 for both swap percentages instead of
  // dividing by zero.
  if (total == 0) return 0;
  return RoundOneDecimal(100 * static_cast<double>(part) / static_cast<double>(total));
}

}  // namespace

MetricValues MemMetrics(const std::filesystem::path& root) {
  const common::Result<sys::Mem> mem = sys::MemInfo(root);
  if (!mem.ok()) {
    log::ERROR("[funcs][MemMetrics] get memory info failed:", mem.message());
    return {};
  }
  // Example: with MemAvailable 0, MemFree 1000, Buffers 200 and Cached 800, free is 2000; a
  // non-zero MemAvailable is used as it is.
  const uint64_t free =
      mem->MemAvailable != 0 ? mem->MemAvailable : mem->MemFree + mem->Buffers + mem->Cached;
  const uint64_t used = mem->MemTotal - free;
  const double freePercent = RoundedPercent(free, mem->MemTotal);
  const double usedPercent = RoundedPercent(used, mem->MemTotal);
  const double swapFreePercent = RoundedPercent(mem->SwapFree, mem->SwapTotal);
  const double swapUsedPercent = RoundedPercent(mem->SwapUsed, mem->SwapTotal);

  HostGauges& g = Gauges();
  g.memoryUsed->Set(static_cast<double>(used));
  g.memoryFree->Set(static_cast<double>(free));
  g.memoryUsedPercent->Set(usedPercent);
  g.memoryFreePercent->Set(freePercent);
  // exchange returns the previous flag, so only the first successful pass registers, and by then
  // the gauges already hold this pass's values; a failed read returns earlier and leaves the flag
  // unset.
  if (!registerMem.exchange(true)) RegisterMemGauges();

  const std::pair<const char*, double> values[] = {
      {"sys.host.memory.used", static_cast<double>(used)},
      {"sys.host.memory.free", static_cast<double>(free)},
      {"sys.host.memory.swap.used", static_cast<double>(mem->SwapUsed)},
      {"sys.host.memory.swap.free", static_cast<double>(mem->SwapFree)},
      {"sys.host.memory.free.percent", freePercent},
      {"sys.host.memory.used.percent", usedPercent},
      {"sys.host.memory.swap.free.percent", swapFreePercent},
      {"sys.host.memory.swap.used.percent", swapUsedPercent},
  };
  MetricValues out;
  out.reserve(std::size(values));
  for (const auto& [metric, value] : values) out.push_back(NewMetricValue(metric, value, kGaugeType));
  return out;
}

CollectorResult MemMetrics() { return MemMetrics("/"); }

}  // namespace agent::funcs
