/*
 * Runs sys::Top for the busiest processes and reports each one's CPU, memory and open files as
 * tagged values and as gauges labelled by process name and pid. Each pass records which label sets
 * it wrote, then deletes every other series of the three gauges. As a result, the gauges mirror
 * only the latest pass.
 */
#include "funcs/top.h"

#include <fmt/format.h>

#include <set>

#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/top.h"

namespace agent::funcs {

namespace {

// Removes the series of the top gauges that this pass did not set: their process left the five.
void forgetUnreported(const std::set<metrics::GaugeVec::LabelValues>& reported) {
  const HostGauges& g = Gauges();
  for (const GaugePtr& gauge : {g.topProcessCpu, g.topProcessMemory, g.topProcessOpenFileNum}) {
    gauge->DeleteIf([&reported](const metrics::GaugeVec::LabelValues& labels) {
      return !reported.contains(labels);
    });
  }
}

}  // namespace

MetricValues Top(const sys::ShellRunner& run, const std::filesystem::path& root) {
  const common::Result<std::vector<sys::TopUsage>> usages = sys::Top(run, root);
  if (!usages.ok()) {
    log::ERROR("[funcs][Top] get top5 info failed:", usages.message());
    // A failed run passes an empty set, which removes every top series so that processes from the
    // last good pass do not linger.
    forgetUnreported({});
    return {};
  }
  HostGauges& gauges = Gauges();
  std::set<metrics::GaugeVec::LabelValues> reported;
  MetricValues values;
  for (const sys::TopUsage& u : *usages) {
    const std::string tag = fmt::format("pid={},process={},user={}", u.Pid, u.Process, u.User);
    // The labels are ordered name then pid. The same value is the gauge key and the set entry, so
    // forgetUnreported compares them exactly.
    const metrics::GaugeVec::LabelValues labels{u.Process, std::to_string(u.Pid)};
    reported.insert(labels);
    values.push_back(NewMetricValue("sys.host.topprocess.cpu.usage", u.Cpu, kGaugeType, {tag}));
    values.push_back(NewMetricValue("sys.host.topprocess.memory.usage", u.Mem, kGaugeType, {tag}));
    values.push_back(NewMetricValue("sys.host.topprocess.open.file", u.File, kGaugeType, {tag}));
    gauges.topProcessCpu->Set(labels, u.Cpu);
    gauges.topProcessMemory->Set(labels, u.Mem);
    gauges.topProcessOpenFileNum->Set(labels, u.File);
  }
  forgetUnreported(reported);
  return values;
}

}  // namespace agent::funcs
