// The push routes' body decoders, value checks and rejections, through the router (no socket and,
// for the cases here, no transfer call).
#include "http/push.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "common/json_rules.h"
#include "config/config.h"
#include "grpc/pool.h"
#include "grpc/thirdpart_stats.h"
#include "http/push_body.h"
#include "http/request_body.h"
#include "http/router.h"
#include "http/upload_checks.h"
#include "testlib/log_capture.h"

namespace agent::http {
namespace {

using nlohmann::json;

// Each case either names the exact error message or gives the expected strings flag and record
// count. Read together, they show the list stays numeric until the first string Value. After that,
// a number or a string Timestamp gives kUpdateNotUnique. A string met first in any other member,
// Timestamp included, gives kUpdateNotFloatOrString.
TEST(DecodeUpdateBodyTest, NumericFirstStringsOnlyWhenTheFirstFaultIsAStringValue) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // "" when decoded
    // Expected UpdateBody::strings: true when the records were decoded into the text list.
    bool strings = false;
    // Expected record count, where null elements and records without a usable Value still count,
    // so the case with both gives 4.
    size_t size = 0;
  } cases[] = {
      {"empty list", "[]", ""},
      {"top-level null", "null", ""},
      {"numeric", R"([{"Metric":"a","Endpoint":"e","Value":1.5,"Timestamp":3}])", "", false, 1},
      {"integer value", R"([{"value":2}])", "", false, 1},
      {"strings", R"([{"Value":"up"},{"value":"down","Timestamp":4}])", "", true, 2},
      {"text after the value ignored", R"([{"Value":1}] trailing {)", "", false, 1},
      {"mixed numeric then string", R"([{"Value":1},{"Value":"x"}])", kUpdateNotUnique},
      {"mixed string then numeric", R"([{"Value":"x"},{"Value":1}])", kUpdateNotUnique},
      {"string value then string timestamp", R"([{"Value":"x","Timestamp":"5"}])",
       kUpdateNotUnique},
      {"string timestamp before a later string value",
       R"([{"Timestamp":"5","Value":1},{"Value":"x"}])", kUpdateNotFloatOrString},
      {"string timestamp first in the same record", R"([{"Timestamp":"5","Value":"x"}])",
       kUpdateNotFloatOrString},
      {"object", R"({"Metric":"a","Value":1})", kUpdateNotFloatOrString},
      {"empty body", "", kUpdateNotFloatOrString},
      {"not JSON", "[{", kUpdateNotFloatOrString},
      {"boolean value", R"([{"Value":true}])", kUpdateNotFloatOrString},
      {"fractional timestamp", R"([{"Value":1,"Timestamp":1.5}])", kUpdateNotFloatOrString},
      {"element not an object", R"([1])", kUpdateNotFloatOrString},
      {"string in another member", R"([{"Frequency":"10","Value":"x"}])",
       kUpdateNotFloatOrString},
      {"records without a value, then strings", R"([{"Metric":"a"},null,{"Value":null},{"Value":"x"}])",
       "", true, 4},
      {"numeric-only member before strings", R"([{"Frequency":10},{"Value":"x"}])", "", true, 2},
      {"strings then a number", R"([{"Value":"x"},{"Value":"y"},{"Value":2}])", kUpdateNotUnique},
      {"strings then not JSON", R"([{"Value":"x"},{"Value":"y"})", kUpdateNotFloatOrString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::Result<UpdateBody> got = DecodeUpdateBody(c.body);
    // A failure case must fail with exactly that message and has no body, so the flag and size
    // checks are skipped.
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->strings, c.strings);
    EXPECT_EQ(got->size(), c.size);
  }
}

// Member names match in any letter case, unknown members such as the array-valued Other are
// skipped, and each null element still adds a record.
TEST(DecodeUpdateBodyTest, ReadsEveryMemberInAnyCaseAndMarksNulls) {
  common::Result<UpdateBody> got = DecodeUpdateBody(
      R"([{"metric":"m.a.b","ENDPOINT":"h","Tags":"a=b","Value":-2.5,"Timestamp":9,)"
      R"("MetricType":"gauge","frequency":60,"Other":[1]},null,null])");
  ASSERT_TRUE(got.ok()) << got.message();
  // One object and two nulls give three records.
  ASSERT_EQ(got->numeric->metricvalues_size(), 3);
  const auto& v = got->numeric->metricvalues(0);
  EXPECT_EQ(v.metric(), "m.a.b");
  EXPECT_EQ(v.endpoint(), "h");
  EXPECT_EQ(v.tags(), "a=b");
  EXPECT_EQ(v.value(), -2.5);
  EXPECT_EQ(v.timestamp(), 9);
  EXPECT_EQ(v.metrictype(), "gauge");
  EXPECT_EQ(v.frequency(), 60);
  // firstAbsent holds the index of the first null element, not a count: the nulls sit at 1 and 2.
  EXPECT_EQ(got->firstAbsent, 1u);

  // A string Value switches the body to the text list, which still carries the other members.
  got = DecodeUpdateBody(R"([{"Value":"on","Metric":"m","Endpoint":"h","Tags":"t","Timestamp":7}])");
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->strings);
  EXPECT_EQ(got->text->metricvalues(0).value(), "on");
  EXPECT_EQ(got->text->metricvalues(0).timestamp(), 7);
  // With no null element, firstAbsent stays unset.
  EXPECT_FALSE(got->firstAbsent);
}

// Records read before the list turns out to be text keep what they gave.
TEST(DecodeUpdateBodyTest, RecordsBeforeTheFirstTextValueBecomeTextRecords) {
  common::Result<UpdateBody> got =
      DecodeUpdateBody(R"([{"Metric":"m","Endpoint":"h","Tags":"t","Timestamp":5},null,{"Value":"on"}])");
  ASSERT_TRUE(got.ok()) << got.message();
  ASSERT_TRUE(got->strings);
  // The numeric list is emptied once its records move over to the text list.
  EXPECT_EQ(got->numeric->metricvalues_size(), 0);
  // Three records in their order: the value-less one, the null and the string one.
  ASSERT_EQ(got->text->metricvalues_size(), 3);
  const auto& first = got->text->metricvalues(0);
  EXPECT_EQ(first.metric(), "m");
  EXPECT_EQ(first.endpoint(), "h");
  EXPECT_EQ(first.tags(), "t");
  EXPECT_EQ(first.timestamp(), 5);
  EXPECT_EQ(got->text->metricvalues(2).value(), "on");
  // The null keeps its index through the move.
  EXPECT_EQ(got->firstAbsent, 1u);
}

// A large body in its own mapping, given back behind the decoder as it reads: the values come out
// whole (the parser never reads a part it said it was done with) and the body keeps the prefix a
// log line quotes.
TEST(DecodeBodiesTest, ReleasingWhatIsReadKeepsEveryValue) {
  // Builds a 40000-record array between head and tail, with commas between records; record i names
  // metric m.i and has value i.
  const auto make = [](const std::string& head, const std::string& tail) {
    std::string text = head;
    for (int i = 0; i < 40000; ++i) {
      text += fmt::format(R"({}{{"Metric":"m.{}","Endpoint":"h","Value":{},"Timestamp":1}})",
                          i == 0 ? "" : ",", i, i);
    }
    return text + tail;
  };
  const std::string update = make("[", "]");
  const std::string upload = make(R"({"SessionId":"s","MetricValues":[)", "]}");
  // The body must span more than two progress steps, so the callback can be expected to fire at
  // least twice.
  ASSERT_GT(update.size(), 2 * common::ElementStream::kProgressStep);

  RequestBody body(update);
  size_t calls = 0;
  // The callback receives how many bytes the decoder is done with and releases them right away, so
  // any value read after its bytes were released would come out damaged.
  common::Result<UpdateBody> got = DecodeUpdateBody(body, [&](size_t read) {
    ++calls;
    body.ReleaseRead(read);
  });
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_GE(calls, 2u);
  ASSERT_EQ(got->numeric->metricvalues_size(), 40000);
  EXPECT_EQ(got->numeric->metricvalues(39999).metric(), "m.39999");
  EXPECT_EQ(got->numeric->metricvalues(39999).value(), 39999);
  // Release clears bytes in place; the body's length does not change.
  EXPECT_EQ(body.size(), update.size());
  EXPECT_EQ(body.View().substr(0, RequestBody::kKeptPrefix), update.substr(0, RequestBody::kKeptPrefix));
  EXPECT_EQ(body.View()[update.size() / 2], '\0');  // given back

  RequestBody uploaded(upload);
  // The same records wrapped in an upload object must also come out whole, down to the last one.
  common::Result<UploadBody> sent =
      DecodeUploadBody(uploaded, [&](size_t read) { uploaded.ReleaseRead(read); });
  ASSERT_TRUE(sent.ok()) << sent.message();
  EXPECT_EQ(sent->request->sessionid(), "s");
  ASSERT_EQ(sent->request->metricvalues_size(), 40000);
  EXPECT_EQ(sent->request->metricvalues(39999).metric(), "m.39999");
}

TEST(DecodeUploadBodyTest, OneTransferRequest) {
  // Key names match in any case here too, and a null in MetricValues is kept as a record and
  // marked.
  common::Result<UploadBody> got = DecodeUploadBody(
      R"({"sessionid":"s","IP":"1.2.3.4","Token":"t","MetricValues":[{"Metric":"a.b.c","Value":1},null]})");
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->request->sessionid(), "s");
  EXPECT_EQ(got->request->ip(), "1.2.3.4");
  EXPECT_EQ(got->request->token(), "t");
  EXPECT_EQ(got->request->metricvalues_size(), 2);
  EXPECT_EQ(got->firstAbsent, 1u);

  // A top-level null, an object without MetricValues and a null MetricValues all decode to zero
  // values.
  for (const char* body : {"null", "{}", R"({"MetricValues":null})"}) {
    got = DecodeUploadBody(body);
    ASSERT_TRUE(got.ok()) << body;
    EXPECT_EQ(got->request->metricvalues_size(), 0) << body;
  }

  // The update decoder ignores text after the value, but here a second value fails. So do an empty
  // body, a top-level array, a string Value, a non-array MetricValues, a fractional Timestamp and
  // a non-string Token.
  for (const char* body : {
           "",
           "[]",
           R"({"MetricValues":[]} {})",  // more than one value
           R"({"MetricValues":[{"Value":"1"}]})",
           R"({"MetricValues":{}})",
           R"({"MetricValues":[{"Timestamp":1.5}]})",
           R"({"Token":5})",
       }) {
    EXPECT_FALSE(DecodeUploadBody(body).ok()) << body;
  }
}

// The cases fix the accepted set: the two-segment a_b.c passes while cpu.usage fails. Upper case,
// an empty segment, a leading or trailing dot, a trailing line feed, a hyphen and a segment
// starting with an underscore all fail.
TEST(UploadChecksTest, MetricNamePattern) {
  struct Case {
    const char* metric;
    bool valid;
  } cases[] = {
      {"sys.host.cpu", true},   {"a_b.c", true},         {"a1.b2.c3.d4", true},
      {"cpu.usage", false},     {"Sys.Host.cpu", false}, {"sys..host.cpu", false},
      {".sys.host", false},     {"sys.host.", false},    {"sys.host.cpu\n", false},
      {"sys.host-x.cpu", false}, {"", false},            {"a._b.c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MetricNameValid(c.metric), c.valid) << c.metric;
}

// An empty string passes, and a colon in key or value fails. An empty key or value fails in a lone
// pair, yet a=b,c and a=b,c= pass even though their second part has no value.
TEST(UploadChecksTest, TagRule) {
  struct Case {
    const char* tags;
    bool valid;
  } cases[] = {
      {"", true},         {"a=b", true},   {"a=b,c", true},      {"a=b=c", true},
      {"host=a:1", false}, {"a=", false},  {"=b", false},        {"ab", false},
      {"a=b,c=", true},   {"=", false},    {"a:b=c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TagsValid(c.tags), c.valid) << c.tags;
}

// The checks run in a fixed order and the first failure wins. The order is: empty metric or
// endpoint 110103, a bar or line feed in the endpoint 110110, the metric pattern 110111, a
// timestamp of zero or less 110112, then tags 110113.
TEST(UploadChecksTest, FirstFailingCheckInOrder) {
  orvex3::TransferRequest_MetricValue good;
  good.set_metric("sys.host.cpu");
  good.set_endpoint("host-1");
  good.set_timestamp(1);
  good.set_tags("a=b");
  // An empty result means every check passed.
  EXPECT_FALSE(CheckUploadValue(good));

  struct Case {
    const char* name;
    std::function<void(orvex3::TransferRequest_MetricValue&)> change;
    int code;
  } cases[] = {
      {"no metric, bad everything else",
       [](auto& v) { v.clear_metric(); v.set_endpoint("a|b"); v.set_timestamp(0); }, 110103},
      {"no endpoint", [](auto& v) { v.clear_endpoint(); }, 110103},
      {"bar in endpoint before a bad metric",
       [](auto& v) { v.set_endpoint("a|b"); v.set_metric("cpu"); }, 110110},
      {"line feed in endpoint", [](auto& v) { v.set_endpoint("a\nb"); }, 110110},
      {"metric before timestamp", [](auto& v) { v.set_metric("cpu.usage"); v.set_timestamp(0); },
       110111},
      {"timestamp before tags", [](auto& v) { v.set_timestamp(-5); v.set_tags("="); }, 110112},
      {"tags", [](auto& v) { v.set_tags("host=a:1"); }, 110113},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of good, so only its own changes are wrong.
    orvex3::TransferRequest_MetricValue v = good;
    c.change(v);
    const auto rejection = CheckUploadValue(v);
    ASSERT_TRUE(rejection) << c.name;
    EXPECT_EQ(rejection->code, c.code) << c.name;
  }
}

// Serves the two push routes through a router whose upstream pool gets no address here. The update
// test checks that the pool stayed empty.
class PushRoutesTest : public ::testing::Test {
 protected:
  PushRoutesTest() : router(report, common::RealClock()) {
    // Starts the shared log capture that the log test later reads with Mark and Since.
    testlib::LogCapture::Get();
    config::GlobalConfig cfg;
    cfg.ip = "10.9.8.5";  // data only
    config::Set(cfg);
    router.Handle("POST", "/api/update", UpdateHandler(up));
    router.Handle("POST", "/api/upload", UploadHandler(up));
  }
  // Builds a POST request with the given path and body and serves it straight through the router,
  // with no socket involved.
  Response post(const std::string& path, const std::string& body) {
    Request r;
    r.method = "POST";
    r.path = path;
    r.body = body;
    return router.Serve(r);
  }

  // Members are built in declaration order, which the initializers rely on. pool uses names, up
  // uses pool and names, and report exists before the constructor hands it to router.
  nameservice::NameContainer names;
  grpc::GrpcCache pool{names, common::RealClock()};
  grpc::Upstream up{pool, names};
  std::ostringstream report;
  Router router;
};

// Every update answer is plain text, and one bad record refuses the whole list. A string record
// without an endpoint is refused the same way as a numeric one.
TEST_F(PushRoutesTest, UpdateAnswersInPlainText) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"[]", 200, "success"},  // nothing to send, no address needed
      {R"([{"Metric":"m","Endpoint":"h","Value":1},{"Metric":"","Endpoint":"h","Value":2}])", 400,
       "metric and endpoint is null"},
      {R"([{"Metric":"m","Value":"on"}])", 400, "metric and endpoint is null"},
      {R"([{"Value":1},{"Value":"x"}])", 400, kUpdateNotUnique},
      {R"({"Value":1})", 400, kUpdateNotFloatOrString},
      // An empty record is refused before the null behind it is met.
      {R"([{},null])", 400, "metric and endpoint is null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Response r = post("/api/update", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.contentType, kTextType);
    EXPECT_EQ(r.body, c.answer);
  }
  // No pool connection was made, so none of the cases reached a transfer call.
  EXPECT_EQ(pool.GetConnNums().size(), 0u);
}

TEST_F(PushRoutesTest, UpdateLogsTheRejectedBodyBounded) {
  // Mark and Since confine the search to lines logged during this test.
  const size_t mark = testlib::LogCapture::Get().Mark();
  post("/api/update", R"([{"Value":1},{"Value":"x"}])");
  // One bracket plus 5000 more makes a 5001-byte body that fails to decode. The log quotes its
  // start and states its size.
  post("/api/update", "[" + std::string(5000, '[') );
  const std::string log = testlib::LogCapture::Get().Since(mark);
  EXPECT_NE(log.find(R"([http][Update] value type is not unique [{"Value":1},{"Value":"x"}])"),
            std::string::npos) << log;
  EXPECT_NE(log.find("[http][Update] value type is not int64 or string [[[["), std::string::npos);
  EXPECT_NE(log.find("(5001 bytes)"), std::string::npos) << log;
}

// Decode failures answer only Message and RetCode 110102. Value-check failures add SessionId
// (empty when absent) and Total, the number of values sent. Every rejection adds one to
// ThirdPartFailedNum.
TEST_F(PushRoutesTest, UploadRejectionsCarryCodeTotalAndSessionAndAreCounted) {
  // A value that passes every check, so the value after it decides the answer.
  const std::string good = R"({"Metric":"sys.host.cpu","Endpoint":"h","Timestamp":5,"Value":1})";
  struct Case {
    std::string body;
    json answer;
  } cases[] = {
      {"{", {{"Message", "Invalid data Format"}, {"RetCode", 110102}}},
      {R"({"MetricValues":[{"Value":"1"}]})",
       {{"Message", "Invalid data Format"}, {"RetCode", 110102}}},
      {R"({"SessionId":"s1","MetricValues":[)" + good + R"(,{"Metric":"sys.host.cpu"}]})",
       {{"Message", "metric or endpoint is null"}, {"RetCode", 110103}, {"SessionId", "s1"},
        {"Total", 2}}},
      {R"({"MetricValues":[)" + good + R"(,{"Metric":"sys.host.cpu","Endpoint":"h","Timestamp":0}]})",
       {{"Message", "timestamp invalid, less than or equal zero"}, {"RetCode", 110112},
        {"SessionId", ""}, {"Total", 2}}},
      {R"({"MetricValues":[{"Metric":"cpu.usage","Endpoint":"h","Timestamp":5}]})",
       {{"Message", "metric invalid"}, {"RetCode", 110111}, {"SessionId", ""}, {"Total", 1}}},
      {R"({"MetricValues":[{"Metric":"a.b.c","Endpoint":"h","Timestamp":5,"Tags":"a="}]})",
       {{"Message", "tags invalid, not in a=b format"}, {"RetCode", 110113}, {"SessionId", ""},
        {"Total", 1}}},
      {R"({"MetricValues":[{"Metric":"a.b.c","Endpoint":"x|y","Timestamp":5}]})",
       {{"Message", "Endpoint contains invalid character, /n or |"}, {"RetCode", 110110},
        {"SessionId", ""}, {"Total", 1}}},
  };
  // The failure counter is shared by the whole process, so only its growth is checked.
  const int64_t failed0 = grpc::ThirdPartFailedNum().load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Response r = post("/api/upload", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.contentType, kJsonType);
    EXPECT_EQ(r.body, c.answer.dump());  // keys in ascending byte order
  }
  // Seven cases give seven increments, so decode failures are counted as well.
  EXPECT_EQ(grpc::ThirdPartFailedNum().load() - failed0, static_cast<int64_t>(std::size(cases)));
}

// Zero values answer ok with Total 0, with no address needed.
TEST_F(PushRoutesTest, EmptyUploadIsOkWithoutAnyForward) {
  const Response r = post("/api/upload", R"({"SessionId":"s9","MetricValues":[]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"Message":"ok","RetCode":0,"SessionId":"s9","Total":0})");
}

// A null record is not rejected as data. It reaches the router's recovery, which answers an empty
// 500, writes a report and leaves the failure counter alone.
TEST_F(PushRoutesTest, NullAmongTheValuesReachesTheRecoveryLayer) {
  const int64_t failed0 = grpc::ThirdPartFailedNum().load();
  const std::string good = R"({"Metric":"sys.host.cpu","Endpoint":"h","Timestamp":5,"Value":1})";
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/upload", R"({"MetricValues":[)" + good + ",null]}"},
           {"/api/update", "[null]"},
           {"/api/update", R"([{"Metric":"m","Endpoint":"h","Value":"s"},null])"},
       }) {
    SCOPED_TRACE(body);
    const Response r = post(path, body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(grpc::ThirdPartFailedNum().load(), failed0);  // not counted
  EXPECT_NE(report.str().find("is null"), std::string::npos) << report.str();
}

}  // namespace
}  // namespace agent::http
