#include "funcs/klog_rule_set.h"

namespace agent::funcs {

KlogRuleSet::KlogRuleSet()
    : current_(std::make_shared<const KlogMatcher>(std::vector<config::KlogConf>{})) {}

bool KlogRuleSet::Publish(std::vector<config::KlogConf> rules) {
  std::lock_guard publishing(publishMu_);
  if (Published() && Snapshot()->rules() == rules) return false;
  // Compiled outside mu_: readers keep the old snapshot meanwhile.
  auto next = std::make_shared<const KlogMatcher>(std::move(rules));
  {
    std::lock_guard lock(mu_);
    current_.swap(next);
  }
  // `next` now holds the old rules, released here outside the readers' lock.
  version_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool KlogRuleSet::Published() const { return Version() != 0; }

std::shared_ptr<const KlogMatcher> KlogRuleSet::Snapshot() const {
  std::lock_guard lock(mu_);
  return current_;
}

}  // namespace agent::funcs
