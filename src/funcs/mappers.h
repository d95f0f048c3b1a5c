// The collector contract and the table of collector groups.
//
// A collector takes no arguments and returns the list of its metric values (possibly empty), or
// std::nullopt after it has logged a failure. It builds every value with NewMetricValue and
// leaves Endpoint, Timestamp and Frequency empty. It may keep state between calls: it is only
// ever called from its own group's collection task, one call at a time.
//
// Mappers() is the process-wide group table, built once by BuildMappers() at start (before any
// collection task exists) and read-only afterwards.
//
// Adding a collector group: in mappers.cpp, MakeMappers, add one line at the group's place in
// the fixed order listed there, e.g.
//   add(interval.cpu, {COLLECTOR(CpuMetrics)});
// and include the collector's header at the top of mappers.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "funcs/metric_value.h"

namespace agent::funcs {

using MetricValues = std::vector<MetricValue>;
// A collector's result: the values, or nullopt for a failure the collector has logged.
using CollectorResult = std::optional<MetricValues>;

struct Collector {
  std::string name;                       // function name, e.g. "CpuMetrics"
  std::function<CollectorResult()> run;   // the collector itself
};

// A collector of this module by its function name: COLLECTOR(CpuMetrics).
#define COLLECTOR(fn) ::agent::funcs::Collector{#fn, [] { return fn(); }}

// The qualified name of a collector for log lines, module path first: "agent/funcs.CpuMetrics".
std::string GetFunctionName(const Collector& collector);

// One collector group: its collectors in call order and its interval in seconds.
struct FuncsAndInterval {
  std::vector<Collector> Fs;
  int64_t Interval = 60;
};

// A configured interval as a group uses it: below 1 counts as 60.
int64_t GroupInterval(int64_t configured);

// The group table for a configuration (pure; BuildMappers publishes it).
std::vector<FuncsAndInterval> MakeMappers(const config::GlobalConfig& cfg);

// Builds Mappers() from the current configuration and registers the start set of gauges.
// Called once at start; the intervals read now stay for the life of the process.
void BuildMappers();

// The table built by BuildMappers (empty before).
const std::vector<FuncsAndInterval>& Mappers();

}  // namespace agent::funcs
