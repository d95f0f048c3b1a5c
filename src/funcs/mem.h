// Memory collector: used and free memory and swap from /proc/meminfo, in kibibytes, and their
// percentages of the totals.
#pragma once

#include <filesystem>

#include "funcs/mappers.h"

namespace agent::funcs {

// Reads <root>/proc/meminfo and returns eight untagged values, in this order:
// sys.host.memory.used, .free, .swap.used, .swap.free, .free.percent, .used.percent,
// .swap.free.percent, .swap.used.percent. Free memory is MemAvailable, or MemFree + Buffers +
// Cached on a kernel without it. Percentages are rounded to one decimal before use; they are 0
// when the total is 0. Sets the four memory gauges and, on the first successful run, registers
// them with the process-wide registry. A read failure is logged and gives an empty list.
MetricValues MemMetrics(const std::filesystem::path& root);
CollectorResult MemMetrics();

}  // namespace agent::funcs
