// The kernel-log follower's work on one line of the system log: the line's time against the last
// handled time, its message against the rules, the match recorded and the time written to the
// record file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "funcs/kernel_log.h"
#include "funcs/klog_rule_set.h"

namespace agent::funcs {

// The follower's state between two lines: its snapshot of the compiled rules and the last
// handled time. Used by one thread; `rules` must outlive it.
class KlogLineHandler {
 public:
  KlogLineHandler(const common::Clock& clock, KernelLogAlarm& alarm, const KlogRuleSet& rules,
                  std::string recordFile, int64_t lastHandled);

  // Handles one line of the system log (a line that is not a kernel line is passed over).
  void operator()(std::string_view line);

  // The Name of the first rule of the current list that matches `message` (errorKeywordMatch):
  // one pass over the compiled rules; the snapshot is taken again only after the list changed.
  std::optional<std::string> Match(std::string_view message);

 private:
  const common::Clock& clock_;
  KernelLogAlarm& alarm_;
  const KlogRuleSet& rules_;
  std::string recordFile_;
  int64_t last_;
  std::shared_ptr<const KlogMatcher> snapshot_;  // the rules as of version_
  uint64_t version_ = 0;
};

}  // namespace agent::funcs
