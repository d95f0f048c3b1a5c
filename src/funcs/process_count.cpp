#include "funcs/process_count.h"

#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/task_count.h"

namespace agent::funcs {

MetricValues ProcessPercent(const std::filesystem::path& root) {
  std::string error;
  std::optional<sys::Process> process = sys::ProcessPercentThread(&error, root);
  if (!process) {
    log::ERROR("[funcs][ProcessPercent] get process percent failed:", error);
    return {};
  }
  return {NewMetricValue("sys.host.process.count.percent", process->UsedPercent, kGaugeType),
          NewMetricValue("sys.host.process.count", process->Count, kGaugeType)};
}

CollectorResult ProcessPercent() { return ProcessPercent("/"); }

}  // namespace agent::funcs
