// The spool line format: byte-exact writing against a golden file, and the reading rules.
#include "cache/spool_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testlib/process.h"

namespace agent::cache {
namespace {

// Sets only the metric and the value, so every other field stays at its protobuf default (zero or
// empty); the golden records and the non-finite check rely on that.
MetricValue Value(std::string metric, double value) {
  MetricValue v;
  v.set_metric(std::move(metric));
  v.set_value(value);
  return v;
}

// The records of tests/fixtures/spool/records.golden, line by line.
std::vector<MetricValue> GoldenRecords() {
  std::vector<MetricValue> records;
  // Every field is set, and the tags hold '<', '&' and '>', so the golden file fixes how a full
  // record and those characters are spelled.
  MetricValue full;
  full.set_metric("cpu.idle");
  full.set_endpoint("10.0.0.5");
  full.set_tags("core=0,dev=<eth&0>");
  full.set_value(12.5);
  full.set_timestamp(1700000000);
  full.set_metrictype("gauge");
  full.set_frequency(60);
  records.push_back(full);
  records.push_back(Value("m", 0));
  records.push_back(MetricValue());
  // Quote, backslash, the named control escapes, the bytes 0x01 and 0x1f, and DEL; the golden line
  // fixes the spelling of each.
  records.push_back(Value("a\"b\\c\nd\re\tf\bg\fh\x01i\x1fj\x7f", 0));
  MetricValue unicode;
  unicode.set_endpoint("\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd");  // é, an emoji, U+FFFD itself
  unicode.set_tags("ls\xe2\x80\xa8ps\xe2\x80\xa9");             // U+2028, U+2029
  records.push_back(unicode);
  MetricValue invalid;
  // A stray byte, a cut sequence, an encoded surrogate, an overlong form.
  invalid.set_tags("x\xffy\xe2\x82z\xed\xa0\x80w\xc0\xafv");
  // This must stay the sixth record (index 5): the read-back test checks that index on its own, so
  // inserting a record above it shifts the special case onto the wrong line.
  records.push_back(invalid);
  // Both edges of the plain range are covered (1e-7 and 1e-6; 1e20, 9.999999999999999e20 and
  // 1e21), along with the smallest subnormal, the largest double, and 0.1 + 0.2, which is not 0.3
  // exactly.
  for (double number : {1e-7, 1e-6, -1.5e-7, 1e-10, 5e-324, 1e21, 1e20, 1.2345678e20,
                        9.999999999999999e20, 1.7976931348623157e308, 0.1 + 0.2, -0.1,
                        123456.789}) {
    records.push_back(Value("n", number));
  }
  // A negative timestamp and the largest frequency test the integer fields at their edges.
  MetricValue integers;
  integers.set_timestamp(-5);
  integers.set_frequency(INT64_MAX);
  records.push_back(integers);
  return records;
}

// getline drops each newline, so a file ending in '\n' gives no empty last line, and the count can
// equal the number of records.
std::vector<std::string> GoldenLines() {
  std::istringstream in(testlib::ReadFile(AGENT_SOURCE_DIR "/tests/fixtures/spool/records.golden"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The test adds the newline itself, so the text that AppendSpoolRecord adds must not end in one
// for the comparison with the file to hold.
TEST(SpoolRecord, WritesTheGoldenFileByteForByte) {
  std::string written;
  for (const MetricValue& record : GoldenRecords()) {
    ASSERT_TRUE(AppendSpoolRecord(record, written));
    written += '\n';
  }
  EXPECT_EQ(written,
            testlib::ReadFile(AGENT_SOURCE_DIR "/tests/fixtures/spool/records.golden"));
}

TEST(SpoolRecord, GoldenLinesReadBackToTheirValues) {
  const std::vector<MetricValue> records = GoldenRecords();
  const std::vector<std::string> lines = GoldenLines();
  ASSERT_EQ(lines.size(), records.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const common::Result<MetricValue> decoded = DecodeSpoolRecord(lines[i]);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    const MetricValue& read = *decoded;
    if (i == 5) {  // invalid UTF-8 was written as U+FFFD
      // Traced from the expected text, each byte of an invalid sequence becomes its own U+FFFD:
      // the stray byte gives one, the cut sequence two, the surrogate three and the overlong form
      // two.
      EXPECT_EQ(read.tags(),
                "x\xef\xbf\xbdy\xef\xbf\xbd\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdw"
                "\xef\xbf\xbd\xef\xbf\xbdv");
      continue;
    }
    EXPECT_EQ(read.SerializeAsString(), records[i].SerializeAsString());
    // The value is the same double, bit for bit.
    EXPECT_EQ(read.value(), records[i].value());
  }
}

TEST(SpoolRecord, NumbersReadBackExactlyAndUseExponentsOnlyOutsidePlainRange) {
  // Fixed seeds make every run test the same numbers.
  std::mt19937_64 bits(42);
  std::uniform_real_distribution<double> decades(-8, 23);
  for (int i = 0; i < 200000; ++i) {
    double v;
    const uint64_t raw = bits();
    std::memcpy(&v, &raw, sizeof v);
    // Even iterations use powers of ten from 1e-8 to 1e23, so both plain-range edges are crossed
    // often. Odd ones use raw bit patterns, whose NaNs and infinities the next line skips.
    if (i % 2 == 0) v = std::pow(10.0, decades(bits));  // around the plain range
    if (!std::isfinite(v) || v == 0) continue;
    const std::string text = FormatSpoolNumber(v);
    // Only exact round-tripping is required here; the shortest spelling is not checked.
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    const double magnitude = std::fabs(v);
    // Plain form holds just for 1e-6 <= |v| < 1e21. For example, 1e20 is written plain, while 1e21
    // and 1e-7 take an exponent.
    const bool plain = magnitude >= 1e-6 && magnitude < 1e21;
    ASSERT_EQ(text.find('e') == std::string::npos, plain) << text;
  }
}

// Plain records are read by a direct path; it must agree with the general rules everywhere.
TEST(SpoolRecord, DirectReadingAgreesWithTheGeneralRules) {
  std::vector<std::string> lines = GoldenLines();
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    MetricValue v;
    v.set_metric("m" + std::to_string(random() % 100));
    if (i % 3) v.set_tags("k=" + std::to_string(random()));
    double value;
    const uint64_t raw = random();
    std::memcpy(&value, &raw, sizeof value);
    // Odd i keep the raw finite double. Even i scale it by 1e-300 and round, giving zeros of
    // either sign or integers: a raw 3.7e305 becomes 370000. Raw non-finite patterns are replaced
    // by 1.5.
    v.set_value(std::isfinite(value) ? (i % 2 ? value : std::round(value * 1e-300)) : 1.5);
    v.set_timestamp(static_cast<int64_t>(random()));
    // Three of every four records get frequency 10; the rest keep 0.
    v.set_frequency(i % 4 ? 10 : 0);
    std::string line;
    ASSERT_TRUE(AppendSpoolRecord(v, line));
    lines.push_back(line);
  }
  // A leading zero, a bare minus, a trailing dot, an integer too large, an exponent too large,
  // text after the object, and a raw tab inside a string.
  for (const char* odd : {R"({"Metric":"a","Timestamp":01})", R"({"Metric":"a","Value":-})",
                          R"({"Metric":"a","Value":1.})", R"({"Frequency":99999999999999999999})",
                          R"({"Value":1e999})", R"({"Metric":"a"}x)", R"({"Tags":"a	b"})"}) {
    lines.push_back(odd);
  }
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const common::Result<MetricValue> direct = DecodeSpoolRecord(line);
    const common::Result<MetricValue> general = DecodeSpoolRecordByRules(line);
    // Here only success or failure must match; the next test also compares the failure messages.
    ASSERT_EQ(direct.ok(), general.ok());
    if (direct.ok()) {
      EXPECT_EQ(direct->SerializeAsString(), general->SerializeAsString());
    }
  }
}

// Lines the direct path reads, or nearly does: number spellings, escapes, duplicates in other
// letter case, nesting. Both paths must give the same record (sign of zero included) or both fail.
TEST(SpoolRecord, BothPathsAgreeOnOddSpellings) {
  // One hundred thousand nested arrays, once inside an unknown member and once as the Metric
  // value, so both paths meet the same deep nesting.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string lines[] = {
      R"({"Value":-0})", R"({"Value":-0.0})", R"({"Value":0})", R"({"Value":-0e0})",
      R"({"Value":0E+0})", R"({"Value":1.0})", R"({"Value":01})", R"({"Value":-01.5})",
      R"({"Value":1e2})", R"({"Value":1E-2})", R"({"Value":1e+400})", R"({"Value":-1e400})",
      R"({"Value":1e-400})", R"({"Value":-1e-400})", R"({"Value":5e-324})",
      R"({"Value":2.2250738585072011e-308})", R"({"Value":9007199254740993})",
      R"({"Value":9223372036854775807})", R"({"Value":9223372036854775808})",
      R"({"Value":-9223372036854775809})", R"({"Value":18446744073709551615})",
      R"({"Value":18446744073709551616})", R"({"Value":123456789012345678901234567890})",
      R"({"Value":0.1000000000000000055511151231257827021181583404541015625})",
      R"({"Timestamp":-0})", R"({"Timestamp":1.0})", R"({"Timestamp":1e2})",
      R"({"Timestamp":00})", R"({"Timestamp":9223372036854775807})",
      R"({"Timestamp":9223372036854775808})", R"({"Timestamp":-9223372036854775808})",
      R"({"Timestamp":-9223372036854775809})", R"({"Frequency":18446744073709551616})",
      R"({"Metric":"a\u0041\/b"})", R"({"Metric":"tab\tx"})", "{\"Metric\":\"raw\ttab\"}",
      "{\"Metric\":\"del\x7f\"}",
      R"({"Metric":"a","metric":"b"})", R"({"Metric":"a","Value":1,"VALUE":-0})",
      R"({"Value":1,"Value":2})", R"({"Metric":"a","Tags":"b","Metric":"c"})",
      R"({"Metric":"a","x":)" + deep + "}", R"({"Metric":)" + deep + "}",
      R"({"Metric":"a","Value":-0,"Timestamp":5})",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 80));
    const common::Result<MetricValue> direct = DecodeSpoolRecord(line);
    const common::Result<MetricValue> general = DecodeSpoolRecordByRules(line);
    ASSERT_EQ(direct.ok(), general.ok()) << direct.message() << " / " << general.message();
    if (!direct.ok()) {
      // A failure must give the same message on both paths, not just fail on both.
      EXPECT_EQ(direct.message(), general.message());
      continue;
    }
    EXPECT_EQ(direct->SerializeAsString(), general->SerializeAsString());
    // The sign of zero is compared on its own as well, so a -0 read as +0 on one path is caught.
    EXPECT_EQ(std::signbit(direct->value()), std::signbit(general->value()));
  }
}

TEST(SpoolRecord, NonFiniteValuesAreNotWritten) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    // The string starts non-empty so the check below can show that a refused value appends
    // nothing, not even a partial record.
    std::string out = "kept";
    EXPECT_FALSE(AppendSpoolRecord(Value("m", bad), out));
    EXPECT_EQ(out, "kept");
  }
}

TEST(SpoolRecord, ReadingRules) {
  struct Case {
    const char* line;
    bool ok;
    const char* metric;
    double value;
    int64_t timestamp;
  };
  // Member names match in any letter case, and a later duplicate wins (a then b reads b; 2 then 3
  // reads 3). Timestamp must be spelled as an integer: 1e2 is refused there but read as 100 for
  // Value.
  const Case cases[] = {
      // Any letter case, unknown members ignored, missing members zero.
      {R"({"metric":"m","VALUE":1.5,"timeStamp":7,"unknown":{"x":[1,2]}})", true, "m", 1.5, 7},
      {R"({"Value":3})", true, "", 3, 0},
      {R"( {"Metric":"m","Value":null} )", true, "m", 0, 0},
      {"null", true, "", 0, 0},
      {R"({"Metric":"a\u003cb"})", true, "a<b", 0, 0},
      {R"({"Metric":"a","Metric":"b","Value":1E2})", true, "b", 100, 0},
      {R"({"Metric":"a","Value":2,"Value":3})", true, "a", 3, 0},
      {R"({"Metric":"a","Value":2.5} )", true, "a", 2.5, 0},
      // Malformed lines and wrong types.
      {"", false, "", 0, 0},
      {"not json", false, "", 0, 0},
      {R"({"Metric":"m")", false, "", 0, 0},
      {"[1,2]", false, "", 0, 0},
      {R"({"Timestamp":1.5})", false, "", 0, 0},
      {R"({"Timestamp":1e2})", false, "", 0, 0},
      {R"({"Value":"1"})", false, "", 0, 0},
      {R"({"Metric":5})", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const common::Result<MetricValue> read = DecodeSpoolRecord(c.line);
    ASSERT_EQ(read.ok(), c.ok) << read.message();
    if (!c.ok) {
      // Every refusal carries a non-empty message.
      EXPECT_FALSE(read.message().empty());
      continue;
    }
    EXPECT_EQ(read->metric(), c.metric);
    EXPECT_EQ(read->value(), c.value);
    EXPECT_EQ(read->timestamp(), c.timestamp);
    // No case sets Tags, so each accepted record must read back with empty tags.
    EXPECT_EQ(read->tags(), "");
  }
}

}  // namespace
}  // namespace agent::cache
