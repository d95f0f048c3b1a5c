// The standard process families that "/api/metrics" adds to the gauge registry's exposition:
// CPU time, resident and virtual memory, start time and file descriptors of the agent process.
#pragma once

#include <filesystem>
#include <vector>

#include "http/message.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"

namespace agent::http {

// process_cpu_seconds_total, process_max_fds, process_open_fds, process_resident_memory_bytes,
// process_start_time_seconds and process_virtual_memory_bytes, measured now from
// <root>/proc/self. A family whose measurement fails is left out.
std::vector<metrics::Sample> ProcessSamples(const std::filesystem::path& root = "/");

// The "/api/metrics" handler: `registry` with the process families, in the text exposition
// format. `registry` must outlive every copy.
Handler MetricsHandler(const metrics::Registry& registry);

}  // namespace agent::http
