/*
 * Builds the agent's own process metric families through the sys readers rooted at `root` and
 * serves them together with the registry's gathered output. Each family is added only when its own
 * reading succeeds, so one failed read drops that family alone and the list holds anywhere from
 * zero to six samples.
 */
#include "http/process_metrics.h"

#include "toolkits/sys/self_usage.h"

namespace agent::http {

std::vector<metrics::Sample> ProcessSamples(const std::filesystem::path& root) {
  std::vector<metrics::Sample> samples;
  auto add = [&samples](const char* name, const char* help, const char* type, double value) {
    samples.push_back(metrics::Sample{name, help, type, value});
  };
  if (const auto self = sys::ReadSelfStat(root); self.ok()) {
    add("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
        "counter", sys::CpuSeconds(self->stat, self->ticksPerSecond));
    add("process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge",
        static_cast<double>(self->stat.Vsize));
    // StartMillis gives milliseconds, and dividing the double by 1000 keeps the fraction: 1500 ms
    // becomes 1.5 seconds.
    add("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
        "gauge",
        static_cast<double>(sys::StartMillis(self->stat, self->bootTime, self->ticksPerSecond)) /
            1000);
  }
  if (const auto resident = sys::ResidentBytes(root); resident.ok()) {
    add("process_resident_memory_bytes", "Resident memory size in bytes.", "gauge",
        static_cast<double>(*resident));
  }
  if (const auto open = sys::CountOpenFds(root); open.ok()) {
    add("process_open_fds", "Number of open file descriptors.", "gauge",
        static_cast<double>(*open));
  }
  if (const auto max = sys::MaxOpenFds(root); max.ok()) {
    add("process_max_fds", "Maximum number of open file descriptors.", "gauge",
        static_cast<double>(*max));
  }
  return samples;
}

Handler MetricsHandler(const metrics::Registry& registry) {
  // The registry is held by reference, and the process samples are measured again on each request
  // with the default root "/".
  return [&registry](const Request&) {
    return Response{200, metrics::kExpositionContentType, registry.Gather(ProcessSamples()), {}};
  };
}

}  // namespace agent::http
