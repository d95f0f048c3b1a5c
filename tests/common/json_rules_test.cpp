/*
 * Tests the JSON rules over the JSON library: Parse with its variants ParseFirst, ParseStreaming
 * and ParseMembers, the Object reader's typed getters, and the writers QuoteString and
 * FormatFloat. Member names match without regard to letter case, and a repeated name keeps the
 * last value at the place of the first. Parse errors give a position and a bounded message that
 * never quotes the input. Object keeps the error of the member earliest in the document.
 */
#include "common/json_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace agent::common {
namespace {

Json mustParse(std::string_view text) {
  Result<Json> doc = Parse(text);
  EXPECT_TRUE(doc.ok()) << text << ": " << doc.message();
  return doc.ok() ? std::move(doc).value() : Json();
}

TEST(JsonRulesParse, MembersDifferingInCaseCollapseToTheLastValue) {
  // Three spellings of name collapse into one member holding the last value, c, and a lookup
  // spelled nAmE finds it.
  Json doc = mustParse(R"({"Name":"a","other":1,"NAME":"b","name":"c"})");
  Object o(doc);
  std::string name;
  EXPECT_TRUE(o.String("nAmE", name));
  EXPECT_EQ(name, "c");
  // One member remains, at the place of the first occurrence.
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "Name");
}

TEST(JsonRulesParse, RepeatedObjectMemberTakesTheLastObjectWhole) {
  // The second object replaces the first whole rather than merging with it: a is gone and b is 3.
  // Int64 on an absent member returns false and keeps -1.
  Json doc = mustParse(R"({"s":{"a":1,"b":2},"S":{"b":3}})");
  auto s = Object(doc).Section("s");
  ASSERT_TRUE(s);
  int64_t a = -1, b = -1;
  EXPECT_FALSE(s->Int64("a", a));
  EXPECT_EQ(a, -1);
  EXPECT_TRUE(s->Int64("b", b));
  EXPECT_EQ(b, 3);
}

TEST(JsonRulesParse, MalformedTextFailsWithoutEchoingIt) {
  // The cases are an unterminated string holding a would-be secret, a trailing comma, empty and
  // blank text, trailing text, a bad literal and an unclosed array. No message may carry input
  // text or the library's exception name.
  for (std::string_view text : {R"({"token":"secretvalue)", R"({"a":1,})", "", "  ", R"({"a":1} x)",
                                R"({"a":tru})", "[1,2"}) {
    const Result<Json> doc = Parse(text);
    const std::string& error = doc.message();
    EXPECT_FALSE(doc.ok()) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(error.find("secretvalue"), std::string::npos) << error;
    EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
  }
}

TEST(JsonRulesParse, ParseFirstIgnoresWhatFollowsTheFirstValue) {
  const Result<Json> doc = ParseFirst(R"([{"a":1}] trailing garbage {)");
  ASSERT_TRUE(doc.ok()) << doc.message();
  ASSERT_TRUE(doc->is_array());
  EXPECT_EQ(doc->size(), 1u);
  EXPECT_FALSE(Parse(R"([{"a":1}] trailing garbage {)").ok());
}

TEST(JsonRulesParse, InvalidUtf8InStringsReadsAsReplacementCharacter) {
  // The lone \xff byte, and each byte of the overlong pair \xC0\xAF, becomes one U+FFFD; the valid
  // three-byte sequence is kept.
  Json doc = mustParse("{\"s\":\"a\xff" "b\xC0\xAF" "c\xE2\x82\xAC\"}");
  std::string s;
  Object(doc).String("s", s);
  EXPECT_EQ(s, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\xE2\x82\xAC");
}

std::string Nested(size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonRulesParse, NestingIsBoundedBeforeTheTreeIsBuilt) {
  struct Case {
    std::string text;
    bool ok;
    const char* where;  // expected position of the fault
  };
  const std::string deepObject = [] {
    std::string t;
    for (int i = 0; i < 65; ++i) t += "{\"k\":";
    return t + "1" + std::string(65, '}');
  }();
  const Case cases[] = {
      {Nested(kMaxJsonDepth), true, ""},
      {Nested(kMaxJsonDepth + 1), false, "line 1, column 65:"},
      // The outer object is a level too.
      {R"({"a":)" + Nested(kMaxJsonDepth - 1) + "}", true, ""},
      {R"({"a":)" + Nested(kMaxJsonDepth) + "}", false, "line 1, column 69:"},
      {deepObject, false, "line 1, column 321:"},
      // Far beyond the stack, inside a key and on a later line.
      {"{\n \"x\": " + Nested(100000) + "}", false, "line 2, column 70:"},
      // Brackets in strings (escaped quotes too) are not nesting.
      {R"({"s":"\"[[[[)" + std::string(100, '[') + R"(", "t":)" + Nested(63) + "}", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const Result<Json> doc = Parse(c.text);
    ASSERT_EQ(doc.ok(), c.ok) << doc.message();
    if (c.ok) continue;
    EXPECT_EQ(doc.message(),
              std::string("parse error at ") + c.where + " nesting deeper than 64 levels");
  }
  // The bound holds for ParseFirst too, and deep text after the first value is not looked at.
  EXPECT_FALSE(ParseFirst(Nested(100000)).ok());
  const Result<Json> first = ParseFirst("1 " + Nested(100000));
  EXPECT_TRUE(first.ok()) << first.message();
}

TEST(JsonRulesParse, ErrorTextsAreBoundedAndNeverQuoteTheInput) {
  // A long string cut by a control character, whose text mimics the parser's own message parts.
  const std::string fragment = "'; expected secret" + std::string(100000, 'x');
  for (const std::string& text :
       {"[\"" + fragment + "\x01\"]", "{\"" + fragment + "\x01\":1}", "[\"" + fragment}) {
    const Result<Json> doc = Parse(text);
    const std::string& error = doc.message();
    EXPECT_FALSE(doc.ok());
    EXPECT_LE(error.size(), 300u) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_EQ(error.find("xxx"), std::string::npos) << error;
  }
}

TEST(JsonRulesParse, ManyLargeMembersAreMovedIntoPlace) {
  // Each member holds a nested value; growing the object must keep every one intact.
  std::string text = "{";
  // Builds 2000 members, each with its value 60 levels deep, so growing the object moves many
  // large subtrees. K7 then matches k7 and replaces its value, and the count stays 2000.
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    text += (i ? ",\"k" : "\"k") + n + "\":" + Nested(60, "\"v" + n + "\"");
  }
  text += R"(,"K7":)" + Nested(2, "\"last\"") + "}";
  Json doc = mustParse(text);
  ASSERT_EQ(doc.size(), 2000u);
  const Json* leaf = &doc["k1999"];
  for (int i = 0; i < 60; ++i) leaf = &(*leaf)[0];
  EXPECT_EQ(*leaf, "v1999");
  EXPECT_EQ(doc["k7"][0][0], "last");  // a later member in other letter case took the slot
}

struct IntCase {
  const char* text;
  bool ok;
  int64_t want;
};

// What a streamed parse handed out: "begin" for each start of the array, then the elements.
struct Handed {
  std::vector<std::string> events;
  // Records a begin at each start of the member's array and index=dump for each element handed
  // out; the last field keeps its default.
  ElementStream Stream(std::string_view member) {
    return {member, [this] { events.push_back("begin"); },
            [this](Json&& element, size_t index) {
              events.push_back(std::to_string(index) + "=" + element.dump());
            },
            {}};
  }
};

TEST(JsonRulesParse, StreamingHandsOutTheElementsOfOneArrayAndKeepsTheRest) {
  struct Case {
    std::string_view member;
    std::string_view text;
    std::vector<std::string> events;
    std::string tree;  // the document as kept
  };
  // With an empty member, the root array is streamed and kept empty. A named member matches
  // regardless of case and stays in place as an empty array under its first spelling; LIST's
  // elements are handed out again from index 0.
  const Case cases[] = {
      {"", R"([1,{"a":[2]},null,[3,4]])", {"begin", "0=1", R"(1={"a":[2]})", "2=null", "3=[3,4]"},
       "[]"},
      {"List", R"({"x":[9],"list":[1,[2]],"y":1})", {"begin", "0=1", "1=[2]"},
       R"({"x":[9],"list":[],"y":1})"},
      // A repeated member starts over; a null one voids what was handed out.
      {"List", R"({"List":[1],"LIST":[2,3]})", {"begin", "0=1", "begin", "0=2", "1=3"},
       R"({"List":[]})"},
      {"List", R"({"List":[1],"list":null})", {"begin", "0=1", "begin"}, R"({"List":null})"},
      // Only the document's own member, not one of the same name deeper down.
      {"List", R"({"o":{"list":[1]}})", {}, R"({"o":{"list":[1]}})"},
  };
  for (const Case& c : cases) {
    Handed handed;
    Result<Json> doc = ParseStreaming(c.text, true, handed.Stream(c.member));
    ASSERT_TRUE(doc.ok()) << c.text << ": " << doc.message();
    EXPECT_EQ(handed.events, c.events) << c.text;
    EXPECT_EQ(doc->dump(), c.tree) << c.text;
  }
}

TEST(JsonRulesParse, StreamingStillFailsOnALaterFaultOfTheText) {
  Handed handed;
  // The fault comes after 1 and 2 were handed out, and those stay handed out. The error text is
  // the same as a plain Parse gives.
  Result<Json> doc = ParseStreaming(R"([1,2,{"a":})", true, handed.Stream(""));
  EXPECT_FALSE(doc.ok());
  EXPECT_EQ(doc.message(), Parse(R"([1,2,{"a":})").message());
  EXPECT_EQ(handed.events, (std::vector<std::string>{"begin", "0=1", "1=2"}));
  // Not strict: what follows the first value is not looked at.
  EXPECT_TRUE(ParseStreaming("[1] trailing", false, handed.Stream("")).ok());
}

// Only the named members of the document are kept, containers as empty ones of their kind; the
// rest of the text is still checked as Parse checks it.
TEST(JsonRulesParse, ParseMembersKeepsTheNamedMembersOnly) {
  Result<Json> doc = ParseMembers(
      R"({"ip":"1.2.3.4","Count":[1,[2]],"Other":{"deep":[1,2,3]},"SessionId":{"a":1},"x":7})",
      {"Ip", "SessionId", "Count"});
  ASSERT_TRUE(doc.ok()) << doc.message();
  EXPECT_EQ(doc->dump(), R"({"ip":"1.2.3.4","Count":[],"SessionId":{}})");
  // A type fault still names the kind of a member kept empty.
  const Object in(*doc);
  int64_t count = 0;
  in.Int64("Count", count);
  ASSERT_TRUE(in.Error());
  EXPECT_NE(in.Error()->message.find("an array"), std::string::npos) << in.Error()->message;

  std::string manyElements = "[0";
  for (int i = 1; i < 100000; ++i) manyElements += ",0";
  doc = ParseMembers(manyElements + "]", {"Ip"});
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->dump(), "[]");

  // A fault inside a dropped member, text after the document, and 200 levels of nesting each fail
  // with the message Parse gives.
  for (const std::string& text : {std::string(R"({"a":[1,{"b":}]})"), std::string(R"({"Ip":"x"} 1)"),
                                 std::string(200, '[') + std::string(200, ']')}) {
    SCOPED_TRACE(text.substr(0, 20));
    doc = ParseMembers(text, {"Ip"});
    EXPECT_FALSE(doc.ok());
    EXPECT_EQ(doc.message(), Parse(text).message());
  }
}

TEST(JsonRulesObject, Int64AcceptsOnlyJsonIntegersInRange) {
  // Only integer tokens within int64 pass. 10.0 and 1e2 fail though integral, and one past the
  // int64 maximum overflows, as does 2^64.
  const IntCase cases[] = {
      {"10", true, 10},
      {"-7", true, -7},
      {"0", true, 0},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"18446744073709551616", false, 0},
      {"10.5", false, 0},
      {"10.0", false, 0},
      {"1e2", false, 0},
      {"\"10\"", false, 0},
      {"true", false, 0},
      {"[1]", false, 0},
      {"{}", false, 0},
  };
  for (const auto& c : cases) {
    Json doc = mustParse(std::string(R"({"n":)") + c.text + "}");
    Object o(doc);
    int64_t n = 42;
    // The member is written n and asked for as N. On failure the target keeps 42, Ok turns false,
    // and the error names the key as asked.
    EXPECT_EQ(o.Int64("N", n), c.ok) << c.text;
    EXPECT_EQ(o.Ok(), c.ok) << c.text;
    EXPECT_EQ(n, c.ok ? c.want : 42) << c.text;
    if (!c.ok) {
      EXPECT_EQ(o.Error()->key, "N");
      EXPECT_NE(o.Error()->message.find("N"), std::string::npos);
    }
  }
}

TEST(JsonRulesObject, Int32IsRangeChecked) {
  const IntCase cases[] = {
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483648LL},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
  };
  for (const auto& c : cases) {
    Json doc = mustParse(std::string(R"({"n":)") + c.text + "}");
    Object o(doc);
    int32_t n = 42;
    EXPECT_EQ(o.Int32("n", n), c.ok) << c.text;
    EXPECT_EQ(n, c.ok ? c.want : 42) << c.text;
  }
}

TEST(JsonRulesObject, StringsBooleansAndFloatsMustHaveTheirJsonType) {
  // No getter converts between JSON types: a number is not a string, quoted true is not a boolean,
  // and quoted 1.5 is not a double. The integer 1 does read as a double.
  Json doc = mustParse(R"({"s":5,"b":"true","d":"1.5","okd":1,"okd2":2.5e-3,"oks":"x","okb":false})");
  Object o(doc);
  std::string s = "keep";
  bool b = true;
  double d = 9, okd = 0, okd2 = 0;
  EXPECT_FALSE(o.String("s", s));
  EXPECT_FALSE(o.Bool("b", b));
  EXPECT_FALSE(o.Double("d", d));
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(b);
  EXPECT_EQ(d, 9);
  EXPECT_TRUE(o.Double("okd", okd));
  EXPECT_TRUE(o.Double("okd2", okd2));
  EXPECT_EQ(okd, 1);
  EXPECT_EQ(okd2, 2.5e-3);
  EXPECT_TRUE(o.String("oks", s));
  EXPECT_TRUE(o.Bool("okb", b));
  EXPECT_EQ(s, "x");
  EXPECT_FALSE(b);
}

TEST(JsonRulesObject, NullAndAbsentLeaveTheTargetAlone) {
  // Null counts as absent: the getters return false without recording an error, so Ok stays true.
  // Find matches S to s and returns the null value itself.
  Json doc = mustParse(R"({"s":null,"n":null,"l":null,"sec":null})");
  Object o(doc);
  std::string s = "zero";
  int64_t n = 0;
  std::optional<std::vector<std::string>> l;
  EXPECT_FALSE(o.String("s", s));
  EXPECT_FALSE(o.Int64("n", n));
  EXPECT_FALSE(o.StringList("l", l));
  EXPECT_FALSE(o.Section("sec"));
  EXPECT_FALSE(o.String("missing", s));
  EXPECT_EQ(s, "zero");
  ASSERT_NE(o.Find("S"), nullptr);
  EXPECT_TRUE(o.Find("S")->is_null());
  EXPECT_EQ(o.Find("missing"), nullptr);
  EXPECT_FALSE(l);
  EXPECT_TRUE(o.Ok());
}

TEST(JsonRulesObject, StringListReadsNullElementsAsEmptyAndRejectsOthers) {
  // A null element becomes an empty string, and an empty array gives an engaged empty list. A
  // non-string element fails under an indexed key and leaves the optional disengaged.
  Json doc = mustParse(R"({"l":["a",null,"b"],"e":[],"bad":["a",1],"notlist":"a"})");
  Object o(doc);
  std::optional<std::vector<std::string>> l, e, bad, notlist;
  EXPECT_TRUE(o.StringList("l", l));
  EXPECT_EQ(*l, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(o.StringList("e", e));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());
  EXPECT_FALSE(o.StringList("bad", bad));
  EXPECT_FALSE(bad);
  EXPECT_EQ(o.Error()->key, "bad[1]");
  EXPECT_FALSE(o.StringList("notlist", notlist));
  EXPECT_EQ(o.Error()->key, "bad[1]");  // still the first in document order
}

TEST(JsonRulesObject, FirstErrorIsInDocumentOrderNotCallOrder) {
  // Members appear in the order Timestamp, sec, Value. The Value error gives way to SEC.a, which
  // comes earlier, and that in turn to timestamp; keys keep the caller's spelling.
  Json doc = mustParse(R"({"Timestamp":"x","sec":{"a":"y"},"Value":"1"})");
  Object o(doc);
  int64_t ts = 0, a = 0;
  double v = 0;
  o.Double("value", v);
  if (auto sec = o.Section("SEC")) sec->Int64("a", a);
  EXPECT_EQ(o.Error()->key, "SEC.a");
  o.Int64("timestamp", ts);
  ASSERT_TRUE(o.Error());
  EXPECT_EQ(o.Error()->key, "timestamp");
  EXPECT_EQ(o.Error()->found, Json::value_t::string);
  EXPECT_EQ(o.Error()->message, "cannot decode a string into key timestamp of type int64");
}

TEST(JsonRulesObject, NonObjectRootOrSectionIsAnError) {
  Json doc = mustParse(R"([1,2])");
  Object root(doc);
  EXPECT_FALSE(root.Ok());
  Json doc2 = mustParse(R"({"sec":5})");
  Object o(doc2);
  EXPECT_FALSE(o.Section("sec"));
  EXPECT_EQ(o.Error()->key, "sec");
  Json doc3 = mustParse("null");
  EXPECT_TRUE(Object(doc3).Ok());
}

TEST(JsonRulesWrite, QuoteStringEscapesAsTheAgentWritesEverywhere) {
  EXPECT_EQ(QuoteString("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(QuoteString("<a>&\n\t\r\x01"), R"("\u003ca\u003e\u0026\n\t\r\u0001")");
  EXPECT_EQ(QuoteString("\xE2\x80\xA8\xE2\x80\xA9"), R"("\u2028\u2029")");
  EXPECT_EQ(QuoteString("x\xffy\xE2\x82\xAC"), "\"x\\ufffdy\xE2\x82\xAC\"");
}

TEST(JsonRulesWrite, FormatFloatIsShortestWithExponentOnlyAtTheExtremes) {
  // Plain digits are used up to 1e20 and an exponent from 1e21 on. Below one, 0.000001 stays
  // plain, while 1.5e-7 and smaller take an exponent without leading zeros; NaN is written null.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},         {1, "1"},           {-2.5, "-2.5"},     {0.1, "0.1"},
      {1e20, "100000000000000000000"},      {1e21, "1e+21"},    {0.000001, "0.000001"},
      {1.5e-7, "1.5e-7"}, {1e-10, "1e-10"}, {123456.789, "123456.789"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(FormatFloat(value), want) << value;
  EXPECT_EQ(FormatFloat(std::numeric_limits<double>::quiet_NaN()), "null");
}

}  // namespace
}  // namespace agent::common
