#include "common/quote_prefix.h"

#include <gtest/gtest.h>

#include <string>

namespace agent::common {
namespace {

TEST(QuotePrefix, ShortTextStaysAsItIsLongTextIsCutAndMeasured) {
  const std::string at256(256, 'a');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"", 256, ""},
      {"not json", 256, "not json"},
      {at256, 256, at256},
      {at256 + "b", 256, at256 + "... (257 bytes)"},
      {"abcdef", 3, "abc... (6 bytes)"},
      // A cut never splits a UTF-8 sequence: the whole character goes.
      {"ab" + euro + "cd", 3, "ab... (7 bytes)"},
      {"ab" + euro + "cd", 4, "ab... (7 bytes)"},
      {"ab" + euro + "cd", 5, "ab" + euro + "... (7 bytes)"},
      // Bytes that are not UTF-8 are cut where the limit says.
      {"ab\x80\x80\x80\x80xy", 4, "ab\x80\x80... (8 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(QuotePrefix(c.text, c.max), c.want);
  }
}

TEST(QuotePrefix, HeadOfALongerWholeSaysTheWholeLength) {
  const std::string head(1 << 20, 'x');
  EXPECT_EQ(QuoteHead(head, 400000000), std::string(256, 'x') + "... (400000000 bytes)");
  EXPECT_EQ(QuoteHead("abc", 10), "abc... (10 bytes)");
  EXPECT_EQ(QuoteHead("abc", 3), "abc");
}

}  // namespace
}  // namespace agent::common
