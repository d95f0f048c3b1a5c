/*
 * Counts the host's processes by state letter, read from each <root>/proc/<pid>/status and
 * skipping children of pid 2. Returns one gauge value for each of the states R, D, S and Z.
 */
#include "funcs/process_status.h"

#include <map>
#include <string>

#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/pid_info.h"
#include "toolkits/sys/proc_files.h"

namespace agent::funcs {

MetricValues ProcessStatus(const std::filesystem::path& root) {
  const common::Result<std::vector<int32_t>> pids = sys::ListPids(root);
  if (!pids.ok()) {
    log::ERRORF("[ProcessStatus] get all process info failed, err: {}", pids.message());
    return {};
  }
  // The four letters start at 0 so every metric is sent even when no process is in that state. Any
  // other state letter is never counted, because only existing keys are incremented.
  std::map<std::string, double> counts{{"R", 0}, {"D", 0}, {"S", 0}, {"Z", 0}};
  sys::ProcFiles files(root);
  for (int32_t pid : *pids) {
    const common::Result<std::string_view> text = files.Read(pid, "status");
    // A process that ended after the listing fails its read and is only skipped, so one vanished
    // pid does not lose the whole count.
    if (!text.ok()) {
      log::ERRORF("[processStatus] get process status failed, err: {}", text.message());
      continue;
    }
    const sys::PidStatus status = sys::ParsePidStatus(*text);
    if (status.PPid == 2) {
      log::DEBUGF("[processStatus] kernel process {{\"pid\":{}}}", pid);
      continue;
    }
    if (status.State.empty()) {
      log::ERRORF("[processStatus] get process status failed, err: empty state");
      continue;
    }
    if (auto it = counts.find(status.State); it != counts.end()) ++it->second;
  }
  static constexpr std::pair<const char*, const char*> kStates[] = {
      {"R", "sys.host.process.count.status.r"},
      {"D", "sys.host.process.count.status.d"},
      {"S", "sys.host.process.count.status.s"},
      {"Z", "sys.host.process.count.status.z"}};
  MetricValues values;
  for (const auto& [letter, metric] : kStates) {
    // counts[letter] never inserts a key, since all four keys were seeded above.
    values.push_back(NewMetricValue(metric, counts[letter], kGaugeType));
  }
  return values;
}

}  // namespace agent::funcs
