// The transfer client against the real local receiver on loopback.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "config/config.h"
#include "client_test_util.h"
#include "grpc/pool.h"
#include "grpc/transfer.h"
#include "grpc/transfer_stats.h"
#include "nameservice/name_service.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"
#include "testlib/sink_process.h"

namespace agent::grpc {
namespace {

using orvex3::TransferRequest_MetricValue;
using orvex3::TransferStringRequest_MetricValue;

// Tests search the captured log for this exact text to show that the token is masked, so it has to
// stay distinct from anything else the client logs.
constexpr const char* kToken = "Zq8vLm3xPw";  // checked by the sink, never to be logged
// Set both as the agent ip in the config and as each value's endpoint; the sink echoes the
// request's ip back, and the first test compares that echo with this constant.
constexpr const char* kTransferAgentIp = "10.9.8.7";   // data only: nothing is sent there

// Builds n values whose fields come from the index, so a test can check one element exactly: for i
// = 2 the tags are "core=2", the value is 2.5 and the timestamp is 1700000002. With n = 0 it
// returns an empty vector.
std::vector<TransferRequest_MetricValue> values(int n, const std::string& metric = "cpu.idle") {
  std::vector<TransferRequest_MetricValue> out(n);
  for (int i = 0; i < n; ++i) {
    out[i].set_metric(metric);
    out[i].set_endpoint(kTransferAgentIp);
    out[i].set_tags("core=" + std::to_string(i));
    out[i].set_value(i + 0.5);
    out[i].set_timestamp(1700000000 + i);
    out[i].set_metrictype("gauge");
    out[i].set_frequency(10);
  }
  return out;
}

// Replaces the whole process-wide configuration with a fresh GlobalConfig, so any field not set
// here keeps its default. An empty transferAddr makes the client resolve the receiver through the
// name service. Tests call this again mid-test to change the timeout or the target.
void useTransferConfig(const std::string& transferAddr, int64_t timeout = 3) {
  config::GlobalConfig cfg;
  cfg.ip = kTransferAgentIp;
  cfg.transfer.addr = transferAddr;
  cfg.transfer.timeout = timeout;
  cfg.transfer.token = kToken;
  config::Set(cfg);
}

// One sink process serves the whole suite. Each test therefore clears the sink's control and the
// transfer counters, and records where the sink's request list and the log capture stand, so its
// checks see only its own traffic. Each test gets its own names_, pool_ and up_.
class TransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The token argument makes the sink check every request's token and report "ok" only when it
    // matches.
    sink_ = new testlib::SinkProcess({"--token", kToken});
    ASSERT_TRUE(sink_->Start());
  }
  static void TearDownTestSuite() {
    delete sink_;
    sink_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(sink_, nullptr);
    // Touching the capture singleton installs it before any transfer code runs and logs.
    testlib::LogCapture::Get();
    // Clears any latency, invalid, fail or delay directive left by an earlier test.
    sink_->SetControl("");
    // The success count and the latency figures are process-wide and would otherwise add up across
    // tests.
    ResetTransferStats();
    useTransferConfig(sink_->addr());
    // The sink's request list grows across the whole suite; seen_ is the index where this test's
    // requests begin.
    seen_ = sink_->Requests().size();
    created0_ = TransferCreateGrpcConnections().load();  // process-wide: count from here
    mark_ = testlib::LogCapture::Get().Mark();
  }
  // Request lines the sink wrote since the test began.
  std::vector<nlohmann::json> newRequests() const {
    // Copies the full list and drops the first seen_ entries; the cast turns the size_t into the
    // signed type that iterator arithmetic needs.
    auto all = sink_->Requests();
    return std::vector<nlohmann::json>(all.begin() + static_cast<long>(seen_), all.end());
  }
  std::string newLog() const { return testlib::LogCapture::Get().Since(mark_); }

  static testlib::SinkProcess* sink_;
  size_t seen_ = 0;
  size_t mark_ = 0;
  int64_t created0_ = 0;
  // Members initialize in declaration order, and pool_ takes names_ while up_ takes both, so this
  // order must be kept.
  nameservice::NameContainer names_;
  GrpcCache pool_{names_, common::RealClock()};
  Upstream up_{pool_, names_};
};
testlib::SinkProcess* TransferTest::sink_ = nullptr;

// Three values sent in one Update call give exactly one request line at the sink, carrying all
// three values.
TEST_F(TransferTest, UpdateDeliversTheValuesWithSessionIpAndToken) {
  const auto batch = values(3);
  ASSERT_TRUE(Update(up_, batch, 0).ok());
  const auto lines = newRequests();
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = lines[0];
  EXPECT_EQ(line["method"], "Update");
  EXPECT_EQ(line["result"], "ok");  // the sink accepted the token
  EXPECT_EQ(line["ip"], kTransferAgentIp);
  // The session id must have the version-4 UUID layout: the third group starts with 4 and the
  // fourth group starts with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      line["session_id"].get<std::string>(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  ASSERT_EQ(line["values"].size(), 3u);
  EXPECT_EQ(line["values"][2]["tags"], "core=2");
  EXPECT_EQ(line["values"][2]["value"], 2.5);
  EXPECT_EQ(line["values"][2]["timestamp"], 1700000002);
  EXPECT_EQ(line["values"][2]["frequency"], 10);
  // Success is counted per value, not per call, so one call with three values adds 3.
  EXPECT_EQ(TransferSuccessNum().load(), 3);

  const std::string log = newLog();
  // Attempt 0 logs the request body together with the address; the token inside that body appears
  // only as asterisks.
  EXPECT_TRUE(Contains(log, "[grpc][Update] request to transfer: " + sink_->addr() + ",body: "));
  EXPECT_TRUE(Contains(log, "Token: \"******\""));
  // The response is logged as JSON holding the sink's Total and Invalid counts; the check stops
  // before Latency because its value varies.
  EXPECT_TRUE(Contains(log, "[grpc][Update] response from transfer: " + sink_->addr() +
                                ",body: {\"Total\":3,\"Invalid\":0,\"Latency\":"));
  EXPECT_FALSE(Contains(log, kToken));
}

// Three Updates through one pool create a single counted connection, yet each call carries its own
// session id.
TEST_F(TransferTest, ConsecutiveUpdatesReuseOneConnectionWithFreshSessionIds) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Update(up_, values(1), 0).ok());
  EXPECT_EQ(TransferCreateGrpcConnections().load() - created0_, 1);
  // The pool holds one entry, for the sink's address, with exactly one connection.
  EXPECT_EQ(pool_.GetConnNums(), (std::map<std::string, int>{{sink_->addr(), 1}}));
  std::set<std::string> sessions;
  for (const auto& line : newRequests()) sessions.insert(line["session_id"].get<std::string>());
  EXPECT_EQ(sessions.size(), 3u);
}

// An empty batch returns success before the pool is touched: no connection is created or counted,
// and the sink receives nothing.
TEST_F(TransferTest, EmptyUpdateMakesNoCallAndNoConnection) {
  EXPECT_TRUE(Update(up_, {}, 0).ok());
  EXPECT_TRUE(pool_.GetConnNums().empty());
  EXPECT_EQ(TransferCreateGrpcConnections().load() - created0_, 0);
  EXPECT_TRUE(newRequests().empty());
}

// The third argument of Update is the attempt; with 1 instead of 0, the request line is not logged
// but the response line still is.
TEST_F(TransferTest, RetryAttemptsLogOnlyTheResponse) {
  ASSERT_TRUE(Update(up_, values(2), 1).ok());
  const std::string log = newLog();
  EXPECT_FALSE(Contains(log, "[grpc][Update] request to transfer:"));
  EXPECT_TRUE(Contains(log, "[grpc][Update] response from transfer:"));
}

// The sink reports whatever latency its directive sets. After 30 and then 12, the current figure
// holds the last value (12) and the maximum keeps 30.
TEST_F(TransferTest, LatencyStatisticsKeepTheLastAndTheLargest) {
  sink_->SetControl("latency=30\n");
  ASSERT_TRUE(Update(up_, values(1), 0).ok());
  sink_->SetControl("latency=12\n");
  ASSERT_TRUE(Update(up_, values(1), 0).ok());
  EXPECT_EQ(TransferCurrentLatency().load(), 12);
  EXPECT_EQ(TransferMaxLatency().load(), 30);
}

// The sink marks 2 of the 5 values invalid, yet the success counter still rises by all 5 and the
// log shows Invalid 2.
TEST_F(TransferTest, InvalidValuesAreStillASuccess) {
  sink_->SetControl("invalid=2\n");
  ASSERT_TRUE(Update(up_, values(5), 0).ok());
  EXPECT_EQ(TransferSuccessNum().load(), 5);
  EXPECT_TRUE(Contains(newLog(), "body: {\"Total\":5,\"Invalid\":2,"));
}

// The returned message is the gRPC code name and the server's text joined by ": ". The connection
// stays pooled because the server did answer.
TEST_F(TransferTest, FailedCallReturnsTheCallErrorAndKeepsTheConnection) {
  sink_->SetControl("fail=-1\n");
  common::Status status = Update(up_, values(2), 0);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "UNAVAILABLE: sink: failing on command");
  EXPECT_TRUE(Contains(newLog(), "[grpc][Update] sender to transfer: " + sink_->addr() +
                                     " failed: UNAVAILABLE: sink: failing on command"));
  EXPECT_EQ(TransferSuccessNum().load(), 0);
  EXPECT_EQ(pool_.GetConnNums().at(sink_->addr()), 1);  // the server answered: reusable
}

TEST_F(TransferTest, SlowServerHitsTheDeadline) {
  // A 1-second timeout against a 2.5-second server delay must end on the deadline; the 2.4-second
  // bound shows the client did not wait for the reply.
  useTransferConfig(sink_->addr(), /*timeout=*/1);
  sink_->SetControl("delay-ms=2500\n");
  const auto start = std::chrono::steady_clock::now();
  common::Status status = Update(up_, values(1), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.message().starts_with("DEADLINE_EXCEEDED")) << status.message();
  EXPECT_LT(elapsed, std::chrono::milliseconds(2400));
  EXPECT_EQ(TransferSuccessNum().load(), 0);
}

TEST_F(TransferTest, TimeoutBelowOneTakesTheDefaultDeadline) {
  // Timeouts of 0 and -1 must not cause an immediate deadline; both calls succeed, so the success
  // counter reaches 2.
  for (int64_t timeout : {0, -1}) {
    useTransferConfig(sink_->addr(), timeout);
    EXPECT_TRUE(Update(up_, values(1), 0).ok()) << "timeout " << timeout;
  }
  EXPECT_EQ(TransferSuccessNum().load(), 2);
}

TEST_F(TransferTest, UnreachableServerFailsAndItsConnectionIsDropped) {
  // A free loopback port with nothing listening on it, so connection attempts are refused.
  const std::string dead = "127.0.0.1:" + std::to_string(testlib::FreeLoopbackPort());
  useTransferConfig(dead, 2);
  common::Status status = Update(up_, values(1), 0);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.message().starts_with("UNAVAILABLE")) << status.message();
  EXPECT_TRUE(Contains(newLog(), "[grpc][Update] sender to transfer: " + dead + " failed: "));
  // The address stays in the pool map with zero connections: the failed connection was dropped
  // rather than kept for reuse.
  EXPECT_EQ(pool_.GetConnNums().at(dead), 0);  // in transient failure: closed
}

// With transfer.addr empty, the lookup fails with a fixed message until RegisterSink adds the sink
// under transferns. After that both calls reach the sink, giving two request lines, so an empty
// StringUpdate is still sent.
TEST_F(TransferTest, AddressFromTheNameServiceWhenNoneIsConfigured) {
  useTransferConfig("");
  common::Status status = Update(up_, values(1), 0);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "get transfer addr from zk failed");
  EXPECT_TRUE(Contains(newLog(), "[grpc][Update] get transfer addr from zk failed:"));

  RegisterSink(names_, "transferns", sink_->port());
  EXPECT_TRUE(Update(up_, values(1), 0).ok());
  EXPECT_TRUE(StringUpdate(up_, {}).ok());
  EXPECT_EQ(newRequests().size(), 2u);
}

// UpdateGary resolves only transfergray. It bypasses the pool and the counters, and it sends even
// an empty list.
TEST_F(TransferTest, UpdateGaryGoesOnlyToTheGrayCluster) {
  // transfer.addr names the sink, but the gray send never uses it.
  common::Status status = UpdateGary(up_, values(1));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "get UpdateGary addr from zk failed");
  EXPECT_TRUE(Contains(newLog(), "[grpc][UpdateGary] get transfer addr from zk failed:"));
  EXPECT_TRUE(newRequests().empty());

  RegisterSink(names_, "transfergray", sink_->port());
  ASSERT_TRUE(UpdateGary(up_, values(2)).ok());
  ASSERT_TRUE(UpdateGary(up_, {}).ok());  // an empty list is sent like any other
  const auto lines = newRequests();
  ASSERT_EQ(lines.size(), 2u);
  // The sink records the number of values in each request: 2, then 0.
  EXPECT_EQ(lines[0]["count"], 2);
  EXPECT_EQ(lines[1]["count"], 0);
  EXPECT_TRUE(pool_.GetConnNums().empty());  // no pool, no counter
  EXPECT_EQ(TransferCreateGrpcConnections().load() - created0_, 0);
  // Gray sends leave the success counter unchanged.
  EXPECT_EQ(TransferSuccessNum().load(), 0);

  const std::string log = newLog();
  EXPECT_TRUE(Contains(log, "[grpc][UpdateGary] request to transfer: " + sink_->addr()));
  EXPECT_TRUE(Contains(log, "Token: \"******\""));
  EXPECT_TRUE(Contains(log, "[grpc][UpdateGary] response from transfer: "));
  EXPECT_FALSE(Contains(log, kToken));

  // A failing gray call is logged as a "sender to transfer" line with the address and the
  // UNAVAILABLE status.
  sink_->SetControl("fail=1\n");
  status = UpdateGary(up_, values(1));
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(Contains(newLog(), "[grpc][UpdateGary] sender to transfer: " + sink_->addr() +
                                     " failed: UNAVAILABLE"));
}

// The expected log body is rebuilt with formatTransferStringRequest from the session id the sink
// saw, the agent ip and the same value, with no token set, since the formatter leaves the token
// out anyway.
TEST_F(TransferTest, StringUpdateSendsTextValuesAndLogsTheirJson) {
  std::vector<TransferStringRequest_MetricValue> texts(1);
  texts[0].set_metric("app.state");
  texts[0].set_endpoint(kTransferAgentIp);
  texts[0].set_tags("svc=<web>");
  texts[0].set_value("degraded");
  texts[0].set_timestamp(1700000100);
  ASSERT_TRUE(StringUpdate(up_, texts).ok());
  const auto lines = newRequests();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["method"], "StringUpdate");
  EXPECT_EQ(lines[0]["result"], "ok");
  EXPECT_EQ(lines[0]["values"][0]["value"], "degraded");
  // StringUpdate does not go through the pool: the pool map stays empty.
  EXPECT_TRUE(pool_.GetConnNums().empty());

  const std::string log = newLog();
  const std::string body = formatTransferStringRequest([&] {
    orvex3::TransferStringRequest r;
    r.set_sessionid(lines[0]["session_id"].get<std::string>());
    r.set_ip(kTransferAgentIp);
    *r.add_metricvalues() = texts[0];
    return r;
  }());
  EXPECT_TRUE(Contains(log, "[grpc][StringUpdate] request to transfer: " + sink_->addr() +
                                ",body: " + body));
  EXPECT_TRUE(Contains(log, "[grpc][StringUpdate] response from transfer: "));
  EXPECT_FALSE(Contains(log, kToken));
}

// The formatter writes keys in a fixed order (sessionid, ip, metricvalues, then metric, endpoint,
// tags, value, timestamp). It keeps empty strings, writes the timestamp as a number and omits the
// token entirely.
TEST(FormatTransferStringRequestTest, KeysInOrderWithoutToken) {
  orvex3::TransferStringRequest r;
  r.set_sessionid("s-1");
  r.set_ip("10.0.0.9");
  r.set_token("SECRET0001");
  auto* v = r.add_metricvalues();
  v->set_metric("m");
  v->set_endpoint("e");
  v->set_tags("");
  v->set_value("up");
  v->set_timestamp(42);
  EXPECT_EQ(formatTransferStringRequest(r),
            R"({"sessionid":"s-1","ip":"10.0.0.9","metricvalues":[{"metric":"m","endpoint":"e",)"
            R"("tags":"","value":"up","timestamp":42}]})");
}

// RequestText renders the request in protobuf text format with the token replaced by asterisks.
// Other fields keep their values, and a nested value with only Metric set prints just that field.
TEST(RequestTextTest, TokenIsMaskedAndTheRestIsTextFormat) {
  orvex3::TransferRequest r;
  r.set_sessionid("s-2");
  r.set_ip("10.0.0.9");
  r.set_token("SECRET0001");
  r.add_metricvalues()->set_metric("cpu.idle");
  const std::string text = RequestText(r);
  EXPECT_EQ(text.find("SECRET0001"), std::string::npos);
  EXPECT_TRUE(Contains(text, "Token: \"******\"")) << text;
  EXPECT_TRUE(Contains(text, "SessionId: \"s-2\"")) << text;
  EXPECT_TRUE(Contains(text, "MetricValues { Metric: \"cpu.idle\" }")) << text;
}

}  // namespace
}  // namespace agent::grpc
