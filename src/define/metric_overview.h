// The static metric catalogue: category -> ordered list of {Name, NameCHN, Annotation}.
//
// Built on first use and never changed; safe to read from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace agent::define {

struct Metric {
  std::string Name;        // metric name, e.g. "sys.host.cpu.usage"
  std::string NameCHN;     // Chinese display name
  std::string Annotation;  // English description
};

using MetricOverviewMap = std::map<std::string, std::vector<Metric>>;

// The catalogue. The categories "net", "memory", "socket", "kernel_log" and "self_monitor" exist
// with no records.
const MetricOverviewMap& MetricOverview();

// Two records listed in no category, used as metric names by the task-count collector.
const Metric& ProcessCount();         // "sys.host.process.count"
const Metric& ProcessCountPercent();  // "sys.host.process.count.percent"

// The JSON form: an object with the categories as keys in byte order, each mapped to an array of
// {"Name","NameCHN","Annotation"} objects (in that key order), or to null when it has no
// records. Compact, non-ASCII written as UTF-8.
std::string MetricOverviewJson();

}  // namespace agent::define
