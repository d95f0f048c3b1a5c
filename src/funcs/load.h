// Load-average collector.
#pragma once

#include <filesystem>

#include "funcs/mappers.h"

namespace agent::funcs {

// Reads <root>/proc/loadavg, sets the three load gauges and returns sys.host.loadavg1min,
// sys.host.loadavg5min and sys.host.loadavg15min. A failure is logged and gives an empty list.
MetricValues LoadAvgMetrics(const std::filesystem::path& root);
CollectorResult LoadAvgMetrics();

}  // namespace agent::funcs
