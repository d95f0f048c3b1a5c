// The one-shot test mode: collect once on this host and print the values, sending nothing.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "common/clock.h"

namespace agent::cron {

// Runs every sampler of the history tables twice, `spacing` apart on `clock` (the rate
// collectors need two samples; the disk sampler checks /proc/diskstats against `kernelRelease`),
// over histories of its own, then every collector of the group table built from the current
// configuration once, in table order, and writes each value as one spool record line ("Metric",
// "Endpoint", "Tags", "Value", "Timestamp", "MetricType", "Frequency"; zero fields left out) to
// `out`, stamped like a collection pass (Endpoint = ip, Timestamp = clock.Now() once the samples
// are taken, Frequency = the group's interval). Nothing is sent or spooled, no listener opens, no
// cgroup is joined, no gauge registry is touched beyond what collectors do themselves. Returns
// the exit status, 0.
int RunTestMode(std::ostream& out, const common::Clock& clock, const std::string& kernelRelease,
                std::chrono::milliseconds spacing = std::chrono::seconds(1));

}  // namespace agent::cron
