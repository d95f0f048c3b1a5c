// What the metric catalogue does not say about a metric: the collector that emits it, its unit,
// its tag keys, and a description for names the catalogue does not list. One row per metric
// name the agent sends; docs/metrics.md is generated from these rows, the catalogue and the
// collector group table.
#pragma once

#include <string>
#include <vector>

namespace agent::metrics_doc {

struct Reference {
  std::string name;         // metric name, e.g. "sys.host.cpu.usage"
  std::string collector;    // the collector function that emits it, e.g. "CpuMetrics"
  std::string unit;         // e.g. "percent", "bytes per second"
  std::string tags;         // tag keys in order, e.g. "device, mount"; empty: no tags
  std::string description;  // used when the catalogue has no annotation for the name
};

// Every row, in the order of the generated list.
const std::vector<Reference>& References();

}  // namespace agent::metrics_doc
