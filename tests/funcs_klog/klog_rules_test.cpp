#include "funcs/klog_rules.h"

#include <gtest/gtest.h>

#include "testlib/log_capture.h"

namespace agent::funcs {
namespace {

config::KlogConf rule(const std::string& name, const std::string& shortName) {
  return {1, name, "", shortName};
}

TEST(ErrorKeywordMatch, FirstMatchingRuleInListOrder) {
  const KlogMatcher matcher({rule("I/O error", "disk"), rule(R"(EXT4-fs error \(device \w+\))", "fs"),
                             rule("error", "any"), rule("([unclosed", "broken")});
  EXPECT_EQ(errorKeywordMatch(matcher, "blk_update_request: I/O error, dev sda, sector 8"),
            "I/O error");
  EXPECT_EQ(errorKeywordMatch(matcher, "EXT4-fs error (device sda1): bad block"),
            R"(EXT4-fs error \(device \w+\))");
  EXPECT_EQ(errorKeywordMatch(matcher, "some error"), "error");
  EXPECT_EQ(errorKeywordMatch(matcher, "all fine"), std::nullopt);
  // Bytes that are not UTF-8 are searched like any other.
  EXPECT_EQ(errorKeywordMatch(matcher, "\xff\xfe I/O error \xc3"), "I/O error");
}

TEST(ErrorKeywordMatch, NoRulesIsLoggedAndMatchesNothing) {
  auto& log = testlib::LogCapture::Get();
  const size_t mark = log.Mark();
  EXPECT_EQ(errorKeywordMatch(KlogMatcher({}), "I/O error"), std::nullopt);
  EXPECT_NE(log.Since(mark).find("[sys][errorKeywordMatch]klog conf pointer.items = nil!"),
            std::string::npos);
}

// A pattern that backtracks without end on a message gives up within the match limit: that rule
// does not match, and the later rules are still tried.
TEST(ErrorKeywordMatch, RunawayPatternGivesUpAndTheNextRuleStillMatches) {
  const KlogMatcher matcher({rule("(a+)+$", "runaway"), rule("aaab", "plain")});
  const std::string message = std::string(40, 'a') + "b";
  EXPECT_EQ(errorKeywordMatch(matcher, message), "aaab");
  EXPECT_EQ(errorKeywordMatch(matcher, "aaaa"), "(a+)+$");
}

}  // namespace
}  // namespace agent::funcs
