/*
 * Carries kernel-log matches from the follower task to the collector and turns them into metric
 * values. CollectKernelLog waits for a published rule list, then gives each followed line to a
 * KlogLineHandler, which appends matched rule Names to the KernelLogAlarm under its mutex. Each
 * KernelLog run takes and empties that list and emits values per rule. The alarm is the only state
 * the two tasks share.
 */
#include "funcs/kernel_log.h"

#include "common/file_follower.h"
#include "funcs/gauges.h"
#include "funcs/kernel_record.h"
#include "funcs/klog_line_handler.h"
#include "log/log.h"

namespace agent::funcs {

void KernelLogAlarm::appendData(std::string name) {
  std::lock_guard lock(mu_);
  // Once 10000 names wait untaken, further matches only raise dropped_, so a burst between
  // collector runs cannot grow the list without bound.
  if (items_.size() >= kMaxItems) {
    ++dropped_;
    return;
  }
  items_.push_back(std::move(name));
}

std::vector<std::string> KernelLogAlarm::TakeItems() {
  std::lock_guard lock(mu_);
  // The vector is handed back and replaced by an empty one under the same lock, so no append lands
  // between reading and clearing.
  return std::exchange(items_, {});
}

size_t KernelLogAlarm::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

MetricValues KernelLog(KernelLogAlarm& alarm, const std::vector<config::KlogConf>& rules) {
  // Taken once, before the rule loop, so every rule scans the same batch. Names that no current
  // rule has are discarded with it.
  const std::vector<std::string> items = alarm.TakeItems();
  MetricValues values;
  for (const config::KlogConf& rule : rules) {
    const std::string tag = "type=" + rule.ShortName;
    size_t matches = 0;
    for (const std::string& item : items) {
      // Exact comparison with Name. Example: items {"oom","oom","panic"} and rules oom, disk give
      // two 1s tagged type of oom, one 0 for disk, and "panic" is dropped.
      if (item != rule.Name) continue;
      values.push_back(NewMetricValue("sys.host.kernel.log", 1, "gauge", {tag}));
      ++matches;
    }
    if (matches == 0) values.push_back(NewMetricValue("sys.host.kernel.log", 0, "gauge", {tag}));
    Gauges().kernelLog->Set({rule.ShortName}, matches > 0 ? 1 : 0);
  }
  return values;
}

MetricValues KernelLog(KernelLogAlarm& alarm, const KlogRuleSet& rules) {
  return KernelLog(alarm, rules.Snapshot()->rules());
}

void CollectKernelLog(std::stop_token token, const common::Clock& clock, KernelLogAlarm& alarm,
                      const KlogRuleSet& rules, const KernelLogFollow& follow) {
  while (!rules.Published()) {
    if (!clock.SleepFor(token, follow.rulesPoll)) return;
  }
  log::INFO("[sys][CollectKernelLog] Klog Config init finished,start to collect!");
  // Option 0 reads the record. An unreadable or bad record yields 0, so no line is skipped as old.
  const int64_t lastHandled = readOrWriteData(0, 0, follow.recordFile).value_or(0);

  KlogLineHandler handle(clock, alarm, rules, follow.recordFile, lastHandled);
  common::FileFollower follower(follow.klogFile);
  const common::Status followed = follower.Follow(
      token, [&handle](std::string_view line) { handle(line); },
      [&follow] {
        log::INFOF("[sys][CollectKernelLog] {} does not exist, waiting for it\n", follow.klogFile);
      });
  if (!followed.ok()) {
    log::ERRORF("[sys][CollectKernelLog] follow {} failed: {}\n", follow.klogFile,
                followed.message());
  }
}

}  // namespace agent::funcs
