// Kernel-log keyword alarms (group "kernlog"): the follower task reads the kernel lines of the
// system log once each and records which rule each line matched; the collector KernelLog turns
// the matches recorded since its previous run into "sys.host.kernel.log" values.
//
// The rules are the owner's KlogRuleSet (in funcs::Histories, published by the "klog-rules"
// task and compiled once per change); the follower does nothing until a list has been published,
// and the collector reports nothing while the list is empty.
//
// The KernelLogAlarm is owned by the agent's owner (in funcs::Histories) and shared by the
// follower (appends) and the collector (takes and empties).
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "config/config.h"
#include "funcs/klog_rule_set.h"
#include "funcs/mappers.h"

namespace agent::funcs {

// Matches recorded between two collector runs: the matched rule's Name, once per matched line,
// in match order. At most kMaxItems are kept per period; later matches of the period are dropped
// (counted in dropped()).
class KernelLogAlarm {
 public:
  static constexpr size_t kMaxItems = 10000;

  void appendData(std::string name);
  // The recorded names, emptying the record.
  std::vector<std::string> TakeItems();
  size_t dropped() const;

 private:
  mutable std::mutex mu_;  // guards items_ and dropped_
  std::vector<std::string> items_;
  size_t dropped_ = 0;
};

// The collector over `rules`: for each rule in list order, one "sys.host.kernel.log" = 1 tagged
// "type=<ShortName>" per recorded match of its Name, or a single 0 when it had none; the gauge
// kernel_log{type} is set to 1 or 0 likewise. Empties the record; matches of rules no longer in
// the list are dropped. No rules: an empty list.
MetricValues KernelLog(KernelLogAlarm& alarm, const std::vector<config::KlogConf>& rules);
// KernelLog over the current rule list of `rules`.
MetricValues KernelLog(KernelLogAlarm& alarm, const KlogRuleSet& rules);

// Where the follower reads and what it records.
struct KernelLogFollow {
  std::string klogFile;    // the system log (config::KlogFile)
  std::string recordFile;  // KernelRecordPath(log.logdir)
  // Pause between two looks at the rule set while no rule list has been published.
  std::chrono::seconds rulesPoll{3};
};

// The follower task body (CollectKernelLog): waits for the first rule list of `rules`, reads the
// record file's time once, then follows the system log from its beginning until `token` is
// stopped: each kernel line not older than the last handled time is matched against the current
// rules (a match appended to `alarm`), and its time becomes the last handled time, written to the
// record file. A missing log file is waited for with one INFO line. Returns when `token` is
// stopped or the file cannot be followed at all (logged). `clock` dates the lines (their year)
// and paces the wait.
void CollectKernelLog(std::stop_token token, const common::Clock& clock, KernelLogAlarm& alarm,
                      const KlogRuleSet& rules, const KernelLogFollow& follow);

}  // namespace agent::funcs
