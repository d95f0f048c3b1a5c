/*
 * Reads the host's task count and its share of pid_max through sys::ProcessPercentThread and turns
 * them into two gauge values. The overload without arguments reads from the real root.
 */
#include "funcs/process_count.h"

#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/task_count.h"

namespace agent::funcs {

MetricValues ProcessPercent(const std::filesystem::path& root) {
  const common::Result<sys::Process> process = sys::ProcessPercentThread(root);
  if (!process.ok()) {
    log::ERROR("[funcs][ProcessPercent] get process percent failed:", process.message());
    // A failed count gives no values at all rather than zeros, so this collection sends nothing.
    return {};
  }
  return {NewMetricValue("sys.host.process.count.percent", process->UsedPercent, kGaugeType),
          NewMetricValue("sys.host.process.count", process->Count, kGaugeType)};
}

CollectorResult ProcessPercent() { return ProcessPercent("/"); }

}  // namespace agent::funcs
