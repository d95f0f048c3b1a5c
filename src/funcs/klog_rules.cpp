/*
 * Compiles each rule Name with PCRE2 once, keeping one Compiled entry or null per rule, in list
 * order. Messages are then searched rule by rule until the first match. Compiled owns the code and
 * the match context and frees both on destruction. FirstMatch creates and frees its own match data
 * per call, so the matcher is only read after construction. errorKeywordMatch wraps FirstMatch and
 * logs when the list is empty.
 */
#include "funcs/klog_rules.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "log/log.h"

namespace agent::funcs {
namespace {

std::string pcreError(int code) {
  PCRE2_UCHAR text[256];
  // A negative result means no message text is available, so the numeric code is reported instead.
  if (pcre2_get_error_message(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(text);
}

}  // namespace

// Frees the context before the code. The PCRE2 free functions do nothing on null.
struct KlogMatcher::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

KlogMatcher::KlogMatcher(std::vector<config::KlogConf> rules, uint32_t matchLimit)
    : rules_(std::move(rules)), matchLimit_(matchLimit) {
  for (const config::KlogConf& rule : rules_) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // UTF mode that tolerates invalid UTF-8 in the messages (the kernel log is bytes).
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rule.Name.data()), rule.Name.size(),
                      PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (code == nullptr) {
      log::WARNF("[sys][errorKeywordMatch] rule {} does not compile at {}: {}\n", rule.Name,
                 offset, pcreError(error));
      // The null entry keeps compiled_ aligned with rules_ by index, so FirstMatch uses the same i
      // for both.
      compiled_.push_back(nullptr);
      continue;
    }
    auto compiled = std::make_unique<Compiled>();
    compiled->code = code;
    compiled->context = pcre2_match_context_create(nullptr);
    // One limit bounds both the match steps and the depth. A search past it returns an error code
    // rather than a match.
    pcre2_set_match_limit(compiled->context, matchLimit_);
    pcre2_set_depth_limit(compiled->context, matchLimit_);
    compiled_.push_back(std::move(compiled));
  }
}

KlogMatcher::~KlogMatcher() = default;

std::optional<std::string> KlogMatcher::FirstMatch(std::string_view message) const {
  // One match data for the whole pass: only whether a rule matches is asked, so one pair of
  // offsets serves every pattern (a match of a pattern with groups still reports success).
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  if (data == nullptr) return std::nullopt;
  std::optional<std::string> found;
  for (size_t i = 0; i < rules_.size() && !found; ++i) {
    const Compiled* c = compiled_[i].get();
    // A rule without compiled code or match context counts as not matching.
    if (c == nullptr || c->context == nullptr) continue;
    const int rc = pcre2_match(c->code, reinterpret_cast<PCRE2_SPTR>(message.data()),
                               message.size(), 0, 0, data, c->context);
    // A return of 0 still means a match, since it only reports a too-small ovector. Any other
    // negative code, such as the match limit, is logged and the next rule is tried.
    if (rc >= 0) {
      found = rules_[i].Name;
    } else if (rc != PCRE2_ERROR_NOMATCH) {
      log::DEBUGF("[sys][errorKeywordMatch] rule {} gave up: {}\n", rules_[i].Name,
                  pcreError(rc));
    }
  }
  pcre2_match_data_free(data);
  return found;
}

std::optional<std::string> errorKeywordMatch(const KlogMatcher& matcher,
                                             std::string_view message) {
  if (matcher.rules().empty()) {
    log::ERROR("[sys][errorKeywordMatch]klog conf pointer.items = nil!");
    return std::nullopt;
  }
  return matcher.FirstMatch(message);
}

}  // namespace agent::funcs
