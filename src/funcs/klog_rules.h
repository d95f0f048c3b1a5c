// The kernel-log keyword rules compiled for matching: one rule set, built once from a rule list
// and then only read.
//
// Each rule's Name is a regular expression (PCRE2, searched unanchored in a kernel message). A
// rule whose pattern does not compile never matches. Every search runs under a match limit, so a
// pattern that backtracks without end on some message gives up on it (that rule does not match
// that message) instead of holding the follower.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace agent::funcs {

// Steps a single search may take (PCRE2's match limit) before the rule counts as not matching.
inline constexpr uint32_t kKlogMatchLimit = 100000;

class KlogMatcher {
 public:
  // Compiles every rule of `rules` (kept in list order); a pattern that does not compile is
  // logged once here at WARN level and never matches.
  explicit KlogMatcher(std::vector<config::KlogConf> rules,
                       uint32_t matchLimit = kKlogMatchLimit);
  ~KlogMatcher();
  KlogMatcher(const KlogMatcher&) = delete;
  KlogMatcher& operator=(const KlogMatcher&) = delete;

  // The rule list this set was compiled from.
  const std::vector<config::KlogConf>& rules() const { return rules_; }

  // The Name of the first rule, in list order, whose pattern matches somewhere in `message`.
  // Thread-safe (each call uses its own match data).
  std::optional<std::string> FirstMatch(std::string_view message) const;

 private:
  struct Compiled;
  std::vector<config::KlogConf> rules_;
  std::vector<std::unique_ptr<Compiled>> compiled_;  // one per rule; null when it did not compile
  uint32_t matchLimit_;
};

// The matched rule's Name for `message`, or nullopt. With no rules at all, logs
// "[sys][errorKeywordMatch]klog conf pointer.items = nil!" at ERROR level.
std::optional<std::string> errorKeywordMatch(const KlogMatcher& matcher, std::string_view message);

}  // namespace agent::funcs
