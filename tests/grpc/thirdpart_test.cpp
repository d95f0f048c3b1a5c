// The relayed upload client against the real local receiver on loopback.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

#include "config/config.h"
#include "client_test_util.h"
#include "grpc/pool.h"
#include "grpc/thirdpart.h"
#include "grpc/thirdpart_stats.h"
#include "nameservice/name_service.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"
#include "testlib/sink_process.h"

namespace agent::grpc {
namespace {

using nlohmann::json;

// Every request in this suite carries this token by default; the log must show it only masked.
constexpr const char* kCallerToken = "Hq4tWn7zRb";  // the caller's: never to be logged
// Set as the agent's ip and copied into requests that arrive without one.
constexpr const char* kThirdPartAgentIp = "10.9.8.6";        // data only: nothing is sent there

// Builds a request with `n` points, values 0 to n-1; with `n` of 0 the request is empty.
orvex3::TransferRequest request(int n, const std::string& token = kCallerToken) {
  orvex3::TransferRequest r;
  r.set_token(token);
  for (int i = 0; i < n; ++i) {
    auto* v = r.add_metricvalues();
    v->set_metric("app.req.count");
    v->set_endpoint("web-1");
    v->set_value(i);
    v->set_timestamp(1700000000 + i);
  }
  return r;
}

// The main upload goes to `transfer.addr`; an empty value makes its address lookup fail. The
// agent's own token differs from the caller's, so the log can show which one leaked.
void useThirdPartConfig(const std::string& transferAddr) {
  config::GlobalConfig cfg;
  cfg.ip = kThirdPartAgentIp;
  cfg.transfer.addr = transferAddr;
  cfg.transfer.timeout = 3;
  cfg.transfer.token = "AgentOwn01";
  config::Set(cfg);
}

// A failed result: its error, its "Message" and (main variant only) its "RetCode".
void expectFailed(const ThirdPartResult& result, const std::string& error,
                  const std::string& message, std::optional<int> code) {
  // For the gray variant the status text and the record's "Message" can differ, so both are
  // checked.
  EXPECT_EQ(result.status.message(), error);
  EXPECT_EQ(result.record.value("Message", std::string()), message);
  EXPECT_EQ(result.record.contains("RetCode"), code.has_value());
  if (code) {
    EXPECT_EQ(result.record.value("RetCode", 0), *code);
  }
}

class ThirdPartTest : public ::testing::Test {
 protected:
  // One sink process serves the whole suite; it is started once and deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    sink_ = new testlib::SinkProcess();
    ASSERT_TRUE(sink_->Start());
  }
  static void TearDownTestSuite() {
    delete sink_;
    sink_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(sink_, nullptr);
    testlib::LogCapture::Get();
    // Clears any control a previous test left, such as a forced failure or a latency.
    sink_->SetControl("");
    useThirdPartConfig(sink_->addr());
    // The sink keeps every request it has seen, so this count and the log mark let a test read
    // only what it caused.
    seen_ = sink_->Requests().size();
    mark_ = testlib::LogCapture::Get().Mark();
  }
  std::vector<json> newRequests() const {
    auto all = sink_->Requests();
    // Returns the requests received since SetUp, starting at index `seen_`.
    return std::vector<json>(all.begin() + static_cast<long>(seen_), all.end());
  }
  std::string newLog() const { return testlib::LogCapture::Get().Since(mark_); }

  static testlib::SinkProcess* sink_;
  size_t seen_ = 0;
  size_t mark_ = 0;
  nameservice::NameContainer names_;
  GrpcCache pool_{names_, common::RealClock()};
  RelayChannels relay_;  // as the agent has it: sends keep one channel per address
  // Declared after the name container, pool and relay channels it is built from, so they are
  // constructed first.
  Upstream up_{pool_, names_, &relay_};
};
testlib::SinkProcess* ThirdPartTest::sink_ = nullptr;

TEST_F(ThirdPartTest, ForwardsTheCallersRequestAndFillsOnlyWhatIsMissing) {
  // Empty Ip and SessionId: the agent's ip and a fresh UUID go out; the record keeps "".
  auto r = request(2);
  const int64_t success0 = ThirdPartSuccessNum().load();
  // `r` is filled in place: the agent ip and a new session id are written into it, while the
  // returned record keeps the caller's empty SessionId.
  ThirdPartResult result = ThirdPartUpload(up_, r, 0);
  ASSERT_TRUE(result.status.ok()) << result.status.message();
  EXPECT_EQ(result.record, (json{{"Total", 2}, {"Valid", 2}, {"SessionId", ""}}));
  EXPECT_EQ(r.ip(), kThirdPartAgentIp);
  EXPECT_TRUE(std::regex_match(
      r.sessionid(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The success counter grows by the number of points, 2 here, not by 1 per call.
  EXPECT_EQ(ThirdPartSuccessNum().load() - success0, 2);

  // Given Ip and SessionId are kept.
  auto given = request(1);
  given.set_ip("10.1.1.1");
  given.set_sessionid("caller-session");
  result = ThirdPartUpload(up_, given, 0);
  ASSERT_TRUE(result.status.ok());
  EXPECT_EQ(result.record["SessionId"], "caller-session");

  const auto lines = newRequests();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["ip"], kThirdPartAgentIp);
  EXPECT_EQ(lines[0]["session_id"], r.sessionid());
  EXPECT_EQ(lines[0]["count"], 2);
  EXPECT_EQ(lines[1]["ip"], "10.1.1.1");
  EXPECT_EQ(lines[1]["session_id"], "caller-session");
  // The upload goes through the relay channels and leaves the pool empty.
  EXPECT_TRUE(pool_.GetConnNums().empty());  // no pool

  const std::string log = newLog();
  EXPECT_TRUE(Contains(log, "[grpc][ThirdPartUpdate] request to transfer: " + sink_->addr()));
  // The token field shows up masked in the logged request.
  EXPECT_TRUE(Contains(log, "Token: \"******\""));
  EXPECT_TRUE(Contains(log, "[grpc][ThirdPartUpdate] response from transfer: " + sink_->addr() +
                                ",body: {\"Total\":2,\"Invalid\":0,"));
  EXPECT_FALSE(Contains(log, kCallerToken));
}

TEST_F(ThirdPartTest, EmptyRequestIsAnsweredWithoutLookupOrDial) {
  // With no address configured, any lookup would fail and log, so a clean answer proves no lookup
  // was done.
  useThirdPartConfig("");  // no address known: a lookup would fail
  auto r = request(0);
  r.set_sessionid("s-0");
  ThirdPartResult main = ThirdPartUpload(up_, r, 0);
  EXPECT_TRUE(main.status.ok());
  EXPECT_EQ(main.record, (json{{"Total", 0},
                               {"Valid", 0},
                               {"SessionId", "s-0"},
                               {"Message", "empty point"},
                               {"RetCode", kRetEmptyPoint}}));
  ThirdPartResult gray = ThirdPartGaryUpload(up_, r, 0);
  EXPECT_TRUE(gray.status.ok());
  // The gray record uses its own keys, "Invalid" and "SessionID", and carries no Message or
  // RetCode.
  EXPECT_EQ(gray.record, (json{{"Total", 0}, {"Invalid", 0}, {"SessionID", "s-0"}}));
  EXPECT_TRUE(newRequests().empty());
  EXPECT_FALSE(Contains(newLog(), "addr from zk failed"));
}

TEST_F(ThirdPartTest, RequestWithoutTokenIsNeverSent) {
  // The gray cluster resolves to the sink, so only the token check can stop these sends.
  RegisterSink(names_, "transfergray", sink_->port());
  auto r = request(3, "");
  const std::string empty = "Third part request token is empty";
  expectFailed(ThirdPartUpload(up_, r, 0), empty, empty, kRetEmptyToken);
  expectFailed(ThirdPartGaryUpload(up_, r, 0), empty, empty, std::nullopt);
  // The token check runs before any send: the sink receives nothing.
  EXPECT_TRUE(newRequests().empty());
  const std::string log = newLog();
  EXPECT_TRUE(Contains(log, "[grpc][ThirdPartUpdate] Third part request token is empty"));
  EXPECT_TRUE(Contains(log, "[grpc][ThirdPartGaryUpload] Third part request token is empty"));
}

TEST_F(ThirdPartTest, InvalidValuesReportedByTheServer) {
  RegisterSink(names_, "transfergray", sink_->port());
  struct Case {
    int invalid;
    bool gray;
    json record;  // the keys the answer decides
    std::string error;
  } cases[] = {
      {3, false, {{"Valid", 7}, {"Invalid", 3}, {"Message", "points total:10,invalid num:3"}}, ""},
      {10, false,
       {{"Valid", 0}, {"Invalid", 10}, {"Message", "points total:10,invalid num:10"},
        {"RetCode", kRetAllInvalid}},
       "points total:10,invalid num:10"},
      {3, true, {{"Valid", 7}, {"Invalid", 3}, {"Message", "points total:10,invalid num:3"}}, ""},
      {10, true, {{"Invalid", 10}, {"Message", "points total:10,invalid num:10"}},
       "points total:10,invalid num:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "invalid " << c.invalid << (c.gray ? " gray" : ""));
    // -1 marks "not written", so the checks below show which variant stored its invalid count.
    ThirdPartInvalidPoints().store(-1);
    ThirdPartGrayInvalidPoints().store(-1);
    // Makes the sink report this many of the 10 points as invalid.
    sink_->SetControl("invalid=" + std::to_string(c.invalid) + "\n");
    auto r = request(10);
    ThirdPartResult result = c.gray ? ThirdPartGaryUpload(up_, r, 0) : ThirdPartUpload(up_, r, 0);
    // Some points invalid is still a success; all 10 invalid turns into an error whose text equals
    // the Message.
    EXPECT_EQ(result.status.ok() ? "" : result.status.message(), c.error);
    for (const auto& [key, value] : c.record.items()) EXPECT_EQ(result.record[key], value) << key;
    EXPECT_EQ(result.record.contains("RetCode"), c.record.contains("RetCode"));
    EXPECT_EQ(ThirdPartInvalidPoints().load(), c.gray ? -1 : c.invalid);
    EXPECT_EQ(ThirdPartGrayInvalidPoints().load(), c.gray ? c.invalid : -1);
  }
}

TEST_F(ThirdPartTest, LatencyStatisticsPerCluster) {
  RegisterSink(names_, "transfergray", sink_->port());
  ThirdPartMaxLatency().store(0);
  ThirdPartGrayMaxLatency().store(0);
  const int64_t gray0 = ThirdPartGraySuccessNum().load();
  // Two main sends with latencies 30 then 12: current keeps the last value and max keeps the
  // largest.
  for (const int latency : {30, 12}) {
    sink_->SetControl("latency=" + std::to_string(latency) + "\n");
    auto r = request(2);
    ASSERT_TRUE(ThirdPartUpload(up_, r, 0).status.ok());
  }
  sink_->SetControl("latency=7\n");
  auto r = request(4);
  // The gray send updates only the gray statistics; its success counter grows by its 4 points.
  ASSERT_TRUE(ThirdPartGaryUpload(up_, r, 0).status.ok());
  EXPECT_EQ(ThirdPartCurrentLatency().load(), 12);
  EXPECT_EQ(ThirdPartMaxLatency().load(), 30);
  EXPECT_EQ(ThirdPartGrayCurrentLatency().load(), 7);
  EXPECT_EQ(ThirdPartGrayMaxLatency().load(), 7);
  EXPECT_EQ(ThirdPartGraySuccessNum().load() - gray0, 4);
}

TEST_F(ThirdPartTest, FailuresCarryTheirCodesAndTexts) {
  // No address: main 110105; gray (transfergray unknown) its own error text.
  useThirdPartConfig("");
  auto r = request(1);
  expectFailed(ThirdPartUpload(up_, r, 0), "get transfer addr from zk failed",
               "get transfer addr from zk failed", kRetNoTransferAddr);
  // The gray status names its own lookup, but its Message is the same text the main variant uses.
  expectFailed(ThirdPartGaryUpload(up_, r, 0), "get UpdateGary addr from zk failed",
               "get transfer addr from zk failed", std::nullopt);
  std::string log = newLog();
  EXPECT_TRUE(Contains(log, "[grpc][ThirdPartUpdate] get transfer addr from zk failed:"));
  EXPECT_TRUE(Contains(log, "[grpc][ThirdPartGaryUpload] get transfer addr from zk failed\n"));

  // The call fails: 110108 with the call's text.
  useThirdPartConfig(sink_->addr());
  // Makes the sink fail every call, so the main variant reports the call's status text.
  sink_->SetControl("fail=-1\n");
  expectFailed(ThirdPartUpload(up_, r, 0), "UNAVAILABLE: sink: failing on command",
               "UNAVAILABLE: sink: failing on command", kRetCallFailed);
  EXPECT_TRUE(Contains(newLog(), "[grpc][ThirdPartUpdate] sender to transfer: " + sink_->addr() +
                                     " failed: UNAVAILABLE"));

  // Nobody listens.
  sink_->SetControl("");
  // A free port with no listener: the call fails with UNAVAILABLE and the same return code.
  useThirdPartConfig("127.0.0.1:" + std::to_string(testlib::FreeLoopbackPort()));
  const ThirdPartResult main = ThirdPartUpload(up_, r, 0);
  EXPECT_TRUE(main.status.message().starts_with("UNAVAILABLE")) << main.status.message();
  EXPECT_EQ(main.record.value("RetCode", 0), kRetCallFailed);
}

TEST_F(ThirdPartTest, SendsToOneAddressShareAChannelThatOutlivesAServerRestart) {
  useThirdPartConfig(sink_->addr());
  for (int i = 0; i < 3; ++i) {
    auto r = request(1);
    ASSERT_TRUE(ThirdPartUpload(up_, r, 0).status.ok());
  }
  // Three sends to one address leave one relay channel.
  EXPECT_EQ(relay_.Size(), 1u);
  const auto before = relay_.Get(sink_->addr());
  ASSERT_TRUE(before.ok());

  // The server goes away and comes back on its port: the next send gets through (the channel
  // reconnects, or is replaced once it has failed).
  sink_->Stop();
  auto lost = request(1);
  EXPECT_FALSE(ThirdPartUpload(up_, lost, 0).status.ok());
  ASSERT_TRUE(sink_->Start());
  const size_t seen = sink_->Requests("Update").size();
  bool delivered = false;
  // Retries for up to 50 × 100 ms = 5 s while the restarted sink comes back on the same port.
  for (int attempt = 0; attempt < 50 && !delivered; ++attempt) {
    auto r = request(1);
    delivered = ThirdPartUpload(up_, r, 0).status.ok();
    if (!delivered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(delivered);
  EXPECT_GT(sink_->Requests("Update").size(), seen);
  // Recovery does not add a second channel for the address.
  EXPECT_EQ(relay_.Size(), 1u);
}

TEST(RelayChannelsTest, OneChannelPerAddressWithinTheBound) {
  // Built with a bound of 2 channels.
  RelayChannels relay(2);
  const auto a = relay.Get("127.0.0.1:1");
  const auto again = relay.Get("127.0.0.1:1");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(again.ok());
  // A repeated address returns the same channel object.
  EXPECT_EQ(a->get(), again->get());
  ASSERT_TRUE(relay.Get("127.0.0.1:2").ok());
  ASSERT_TRUE(relay.Get("127.0.0.1:3").ok());
  // A third address still leaves only 2 channels, the bound.
  EXPECT_EQ(relay.Size(), 2u);
}

}  // namespace
}  // namespace agent::grpc
