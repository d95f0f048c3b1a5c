#include "toolkits/sys/regexp_list.h"

#include <mutex>
#include <set>

#include "common/quote_prefix.h"
#include "log/log.h"

namespace agent::sys {
namespace {

// Reports a pattern that does not compile, once per distinct pattern text for the life of the
// process (the lists are re-read at every run; one line per run would flood the log).
void reportInvalidPattern(const std::string& pattern, const std::string& error) {
  static std::mutex mu;
  static std::set<std::string> reported;
  {
    std::lock_guard lock(mu);
    if (!reported.insert(pattern).second) return;
  }
  // Both texts quote the configured pattern.
  log::ERRORF("[sys][CheckRegexpList] invalid regular expression {}, never matches: {}\n",
              common::QuotePrefix(pattern), common::QuotePrefix(error));
}

}  // namespace

PatternList::PatternList(const std::vector<std::string>& patterns) {
  RE2::Options options;
  options.set_log_errors(false);
  compiled_.reserve(patterns.size());
  for (const auto& pattern : patterns) {
    auto re = std::make_unique<const RE2>(pattern, options);
    if (!re->ok()) {
      reportInvalidPattern(pattern, re->error());
      continue;
    }
    compiled_.push_back(std::move(re));
  }
}

bool PatternList::AnyMatch(std::string_view text) const {
  const re2::StringPiece piece(text.data(), text.size());
  for (const auto& re : compiled_) {
    if (RE2::PartialMatch(piece, *re)) return true;
  }
  return false;
}

bool CheckRegexpList(std::string_view text, const PatternList& patterns, bool flag) {
  const bool matched = patterns.AnyMatch(text);
  return flag ? matched : !matched;
}

bool CheckRegexpList(std::string_view text, const std::vector<std::string>& patterns, bool flag) {
  return CheckRegexpList(text, PatternList(patterns), flag);
}

}  // namespace agent::sys
