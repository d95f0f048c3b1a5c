// The collector contract and the table of collector groups.
//
// A collector takes no arguments and returns the list of its metric values (possibly empty), or
// std::nullopt after it has logged a failure. It builds every value with NewMetricValue and
// leaves Endpoint, Timestamp and Frequency empty. It may keep state between calls: it is only
// ever called from its own group's collection task, one call at a time.
//
// The group table is a plain value built by MakeMappers at start (before any collection task
// exists) and owned by the caller; the collection tasks take copies of its groups. Collectors of
// the rate groups (CPU, disk I/O, network) refer to the Histories the table was built with, which
// must outlive every copy of them.
//
// Adding a collector group: in mappers.cpp, MakeMappers, add one line at the group's place in
// the fixed order listed there, e.g.
//   add("load", interval.load, {COLLECTOR(LoadAvgMetrics)});
// and include the collector's header at the top of mappers.cpp. A collector over a history or
// other state is written as a lambda capturing it (see the CPU group there).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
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

// A collector of this module by its function name: COLLECTOR(LoadAvgMetrics).
#define COLLECTOR(fn) ::agent::funcs::Collector{#fn, [] { return fn(); }}

// The qualified name of a collector for log lines, module path first: "agent/funcs.CpuMetrics".
std::string GetFunctionName(const Collector& collector);

struct Histories;

// One collector group: its collectors in call order, its interval in seconds, and its short name
// (at most 7 characters, unique in the table; the group's collection task is named "collect-" and
// this name). The short name is that of the group's first collector in the fixed order of
// MakeMappers: "diskio" for IOStatsMetrics, "cpu" for CpuMetrics, ...
//
// Light: the collectors only read the kernel's text files, the samplers' histories, the agent's
// own state and local configuration files, never a mount, a program, the network or a walk over
// the processes, so a pass takes microseconds and cannot hang. Light groups share one collection
// task (one thread wake-up a tick for all of them); the others keep a task each, so that a slow
// pass holds up only its own group.
struct FuncsAndInterval {
  std::vector<Collector> Fs;
  int64_t Interval = 60;
  std::string Name;
  bool Light = false;
};

// A configured interval as a group uses it: below 1 counts as 60.
int64_t GroupInterval(int64_t configured);

// The group table for the intervals of `cfg`, in the fixed order. Pure: reads nothing else,
// registers nothing, starts nothing. The rate collectors read `histories`; the others read the
// host and the current configuration when they run. Built once at start: later changes of the
// interval keys do not reach the groups. (The start-up registers the start set of gauges with
// RegisterStartGauges, funcs/gauges.h, right before building it.) `clock` (which must outlive
// the table) dates what the collectors date themselves.
std::vector<FuncsAndInterval> MakeMappers(const config::GlobalConfig& cfg, Histories& histories,
                                          const common::Clock& clock);

}  // namespace agent::funcs
