#include "funcs/kernel_log.h"

#include <memory>

#include "common/file_follower.h"
#include "funcs/gauges.h"
#include "funcs/kernel_record.h"
#include "funcs/klog_rules.h"
#include "log/log.h"
#include "toolkits/sys/klog_line.h"

namespace agent::funcs {
namespace {

// The follower's state between two lines: the compiled rules and the last handled time.
class LineHandler {
 public:
  LineHandler(const common::Clock& clock, KernelLogAlarm& alarm, std::string recordFile,
              int64_t lastHandled)
      : clock_(clock), alarm_(alarm), recordFile_(std::move(recordFile)), last_(lastHandled) {}

  void operator()(std::string_view line) {
    const std::optional<sys::KlogInfo> info = sys::analysisKlogString(line, clock_.Now());
    if (!info) return;
    if (info->timeStamp < last_) {
      log::DEBUGF("[sys][CollectKernelLog] Ignore this log,{} < {}\n", info->timeStamp, last_);
      return;
    }
    if (const std::optional<std::string> name = errorKeywordMatch(matcher(), info->message)) {
      log::DEBUGF("[sys][CollectKernelLog] match success update alarm,{}\n", line);
      alarm_.appendData(*name);
    }
    last_ = info->timeStamp;
    const common::Status saved = writeDateToFile(last_, recordFile_);
    if (!saved.ok()) {
      log::ERRORF("[sys][CollectKernelLog] Save log time failed,error: {}\n", saved.message());
    }
  }

 private:
  // The rules compiled, recompiled when the published list has changed.
  const KlogMatcher& matcher() {
    std::vector<config::KlogConf> rules = config::KlogConfPointer();
    if (!matcher_ || matcher_->rules() != rules) {
      matcher_ = std::make_unique<KlogMatcher>(std::move(rules));
    }
    return *matcher_;
  }

  const common::Clock& clock_;
  KernelLogAlarm& alarm_;
  std::string recordFile_;
  int64_t last_;
  std::unique_ptr<KlogMatcher> matcher_;
};

}  // namespace

void KernelLogAlarm::appendData(std::string name) {
  std::lock_guard lock(mu_);
  if (items_.size() >= kMaxItems) {
    ++dropped_;
    return;
  }
  items_.push_back(std::move(name));
}

std::vector<std::string> KernelLogAlarm::TakeItems() {
  std::lock_guard lock(mu_);
  return std::exchange(items_, {});
}

size_t KernelLogAlarm::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

MetricValues KernelLog(KernelLogAlarm& alarm, const std::vector<config::KlogConf>& rules) {
  const std::vector<std::string> items = alarm.TakeItems();
  MetricValues values;
  for (const config::KlogConf& rule : rules) {
    const std::string tag = "type=" + rule.ShortName;
    size_t matches = 0;
    for (const std::string& item : items) {
      if (item != rule.Name) continue;
      values.push_back(NewMetricValue("sys.host.kernel.log", 1, "gauge", {tag}));
      ++matches;
    }
    if (matches == 0) values.push_back(NewMetricValue("sys.host.kernel.log", 0, "gauge", {tag}));
    Gauges().kernelLog->Set({rule.ShortName}, matches > 0 ? 1 : 0);
  }
  return values;
}

MetricValues KernelLog(KernelLogAlarm& alarm) { return KernelLog(alarm, config::KlogConfPointer()); }

void CollectKernelLog(std::stop_token token, const common::Clock& clock, KernelLogAlarm& alarm,
                      const KernelLogFollow& follow) {
  while (!config::KlogConfInited()) {
    if (!clock.SleepFor(token, follow.rulesPoll)) return;
  }
  log::INFO("[sys][CollectKernelLog] Klog Config init finished,start to collect!");
  const int64_t lastHandled = readOrWriteData(0, 0, follow.recordFile).value_or(0);

  LineHandler handle(clock, alarm, follow.recordFile, lastHandled);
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
