// The heartbeat-server client against the real local receiver on loopback; the name table lists
// the receiver as the only `heartbeatns` instance.
#include "grpc/heartbeat.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <regex>
#include <set>

#include "config/config.h"
#include "grpc/pool.h"
#include "nameservice/name_container.h"
#include "testlib/closed_port.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"
#include "testlib/sink_process.h"

namespace agent::grpc {
namespace {

constexpr const char* kAgentIp = "10.9.8.7";  // data only: nothing is sent there
// Sent in the plugin and kernel-log requests; because it differs from kAgentIp, the ip the sink
// logs shows which address each call put in its request.
constexpr const char* kSmallHost = "10.9.8.20";

// config::Set replaces the global configuration; SetUp calls this, so the slow-server test's
// timeout of 1 does not reach later tests.
void useConfig(int64_t timeout = 3) {
  config::GlobalConfig cfg;
  cfg.ip = kAgentIp;
  cfg.heartbeat.timeout = timeout;
  config::Set(cfg);
}

// Gives heartbeatns a single instance at the given loopback port; calling it again points later
// calls elsewhere, as the unreachable-server test does.
void listHeartbeatServer(nameservice::NameContainer& names, int port) {
  orvex3::NameNodeContent record;
  record.set_ip("127.0.0.1");
  record.set_port(static_cast<uint32_t>(port));
  names.SetNameBatch("heartbeatns", {"/svc/heartbeat/sink"}, {record});
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool isSessionId(const std::string& text) {
  // Matches a lowercase version-4 UUID: the version digit is 4 and the variant digit is one of 8,
  // 9, a or b. The regex is compiled once.
  static const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, v4);
}

// Each of the four calls, reduced to its failure (empty when it succeeded).
struct NamedCall {
  const char* method;       // as the sink logs it
  const char* failureLine;  // the line of a failed call, up to the server address
  // Each call is reduced to a Status so that calls with different response types can share one
  // loop.
  std::function<common::Status(GrpcCache&)> call;
};

// The order is the one in which the refused-calls test expects the sink's lines, compared by
// index.
std::vector<NamedCall> allCalls() {
  return {
      {"HeartbeatAlive", "[grpc][MineHeartbeatAlive]get response from hbs ",
       [](GrpcCache& pool) { return MineHeartbeatAlive(pool, 1, kAgentIp).status(); }},
      {"ReportVersion", "[grpc][ReportVersion] report version to hbs ",
       [](GrpcCache& pool) { return ReportVersion(pool, kAgentIp, "2.4.0"); }},
      {"MonitorItems", "[grpc][MinePlugins] sync my plugins from hbs ",
       [](GrpcCache& pool) { return MinePlugins(pool, kSmallHost).status(); }},
      {"KernelLogConf", "[grpc][MineKernelLogKeywords] get response from hbs ",
       [](GrpcCache& pool) { return MineKernelLogKeywords(pool, kSmallHost).status(); }},
  };
}

// Each test gets a fresh name table and pool, so pooled connections never carry over from one test
// to the next; only the sink and the dial counter are shared.
class HeartbeatClientTest : public ::testing::Test {
 protected:
  // One sink process serves the whole suite; each test picks out its own requests and log lines
  // using the counts taken in SetUp.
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
    // Clears control text left by a previous test, such as a failure or delay setting.
    sink_->SetControl("");
    useConfig();
    listHeartbeatServer(names_, sink_->port());
    // The sink's request list grows across tests; newRequests returns only the entries after this
    // count.
    seen_ = sink_->Requests().size();
    created0_ = HbsCreateGrpcConnections().load();  // process-wide: count from here
    mark_ = testlib::LogCapture::Get().Mark();
  }
  std::vector<nlohmann::json> newRequests() const {
    auto all = sink_->Requests();
    return std::vector<nlohmann::json>(all.begin() + static_cast<long>(seen_), all.end());
  }
  std::string newLog() const { return testlib::LogCapture::Get().Since(mark_); }
  // Counts the dials made since SetUp, as a difference of the process-wide counter.
  int64_t created() const { return HbsCreateGrpcConnections().load() - created0_; }

  static testlib::SinkProcess* sink_;
  size_t seen_ = 0;
  size_t mark_ = 0;
  int64_t created0_ = 0;
  nameservice::NameContainer names_;
  // The pool is given names_ at construction, and members are built in declaration order, so
  // names_ must stay declared above it.
  GrpcCache pool_{names_, common::RealClock()};
};
testlib::SinkProcess* HeartbeatClientTest::sink_ = nullptr;

TEST_F(HeartbeatClientTest, EachCallCarriesItsFieldsAndAFreshSessionId) {
  // These control lines set the ports and the process the sink returns for MonitorItems, which are
  // checked below.
  sink_->SetControl("monitor-ports=22,8080\nmonitor-processes=sshd\n");
  // before and after bracket the timestamps the client writes into the alive and kernel-log
  // requests.
  const int64_t before = std::time(nullptr);
  common::Result<orvex3::HeartbeatAliveResponse> alive = MineHeartbeatAlive(pool_, 7, kAgentIp);
  ASSERT_TRUE(alive.ok()) << alive.message();
  ASSERT_TRUE(MineHeartbeatAlive(pool_, 8, kAgentIp).ok());
  ASSERT_TRUE(ReportVersion(pool_, kAgentIp, "2.4.0").ok());
  common::Result<orvex3::MonitorItemsResponse> items = MinePlugins(pool_, kSmallHost);
  ASSERT_TRUE(items.ok()) << items.message();
  ASSERT_TRUE(MineKernelLogKeywords(pool_, kSmallHost).ok());
  const int64_t after = std::time(nullptr);

  // The answers as the server gave them.
  EXPECT_EQ(alive->ip(), kAgentIp);
  EXPECT_EQ(alive->count(), 7);
  EXPECT_EQ(std::vector<uint32_t>(items->monitorports().begin(), items->monitorports().end()),
            (std::vector<uint32_t>{22, 8080}));
  ASSERT_EQ(items->monitorprocesses_size(), 1);
  EXPECT_EQ(items->monitorprocesses(0).processname(), "sshd");

  // The requests as the server saw them.
  const auto lines = newRequests();
  ASSERT_EQ(lines.size(), 5u);
  const std::vector<std::string> methods = {"HeartbeatAlive", "HeartbeatAlive", "ReportVersion",
                                            "MonitorItems", "KernelLogConf"};
  std::set<std::string> sessions;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["method"], methods[i]);
    EXPECT_EQ(lines[i]["result"], "ok");
    // The first three calls send kAgentIp and the last two send kSmallHost.
    EXPECT_EQ(lines[i]["ip"], i < 3 ? kAgentIp : kSmallHost);
    const std::string session = lines[i]["session_id"];
    EXPECT_TRUE(isSessionId(session)) << session;
    sessions.insert(session);
  }
  // A set as large as the list means no session id was used twice.
  EXPECT_EQ(sessions.size(), lines.size());
  EXPECT_EQ(lines[0]["count"], 7);
  EXPECT_EQ(lines[1]["count"], 8);
  // Only the alive and kernel-log requests carry a timestamp; the version and plugin bodies have
  // none.
  for (size_t i : {0u, 1u, 4u}) {
    EXPECT_GE(lines[i]["timestamp"].get<int64_t>(), before);
    EXPECT_LE(lines[i]["timestamp"].get<int64_t>(), after);
  }
  EXPECT_EQ(lines[2]["version"], "2.4.0");

  // Sequential calls share one connection, dialled and counted once.
  EXPECT_EQ(created(), 1);
  // GetConnNums maps each server address to its pooled connections, which is one here after five
  // calls.
  EXPECT_EQ(pool_.GetConnNums(), (std::map<std::string, int>{{sink_->addr(), 1}}));
}

TEST_F(HeartbeatClientTest, RequestAndResponseLines) {
  ASSERT_TRUE(MineHeartbeatAlive(pool_, 3, kAgentIp).ok());
  // The request body logged for this call lacks Ip and Count.
  ASSERT_TRUE(MineHeartbeatAlive(pool_, 0, "").ok());  // empty and zero fields are left out
  ASSERT_TRUE(ReportVersion(pool_, kAgentIp, "2.4.0").ok());
  ASSERT_TRUE(MinePlugins(pool_, kSmallHost).ok());
  ASSERT_TRUE(MineKernelLogKeywords(pool_, kSmallHost).ok());
  const auto lines = newRequests();
  ASSERT_EQ(lines.size(), 5u);
  // Session ids and timestamps are taken from the sink's lines so the expected log text can be
  // built exactly.
  auto session = [&](size_t i) { return lines[i]["session_id"].get<std::string>(); };
  auto stamp = [&](size_t i) { return std::to_string(lines[i]["timestamp"].get<int64_t>()); };
  const std::string hbs = sink_->addr();

  const std::string log = newLog();
  // Alive and kernel-log bodies are logged as JSON with capitalized keys, and version and plugin
  // bodies in protobuf text form. The alive response is matched only up to its TimeStamp, whose
  // value the test does not know.
  for (const std::string& line : {
           "[DEBUG][grpc][MineHeartbeatAlive] request to hbs " + hbs + ",body: {\"Ip\":\"" +
               kAgentIp + "\",\"SessionId\":\"" + session(0) + "\",\"TimeStamp\":" + stamp(0) +
               ",\"Count\":3}\n",
           "[INFO][grpc][MineHeartbeatAlive] response from hbs " + hbs + ",body: {\"Ip\":\"" +
               kAgentIp + "\",\"Count\":3,\"TimeStamp\":",
           "[grpc][MineHeartbeatAlive] request to hbs " + hbs + ",body: {\"SessionId\":\"" +
               session(1) + "\",\"TimeStamp\":" + stamp(1) + "}\n",
           "[DEBUG][grpc][ReportVersion] request to hbs " + hbs + ",body: Ip: \"" + kAgentIp +
               "\" Version: \"2.4.0\" SessionId: \"" + session(2) + "\"\n",
           "[DEBUG][grpc][ReportVersion] response from hbs " + hbs + ",body: SessionId: \"" +
               session(2) + "\"\n",
           "[DEBUG][grpc][MinePlugins] request to hbs " + hbs + ",body: Ip: \"" + kSmallHost +
               "\" SessionId: \"" + session(3) + "\"\n",
           "[INFO][grpc][MinePlugins] response from hbs " + hbs + ",body: SessionId: \"" +
               session(3) + "\"\n",
           "[DEBUG][grpc][MineKernelLogKeywords] request to hbs " + hbs + ",body: {\"Ip\":\"" +
               kSmallHost + "\",\"SessionId\":\"" + session(4) + "\",\"TimeStamp\":" + stamp(4) +
               "}\n",
           "[INFO][grpc][MineKernelLogKeywords] response from hbs " + hbs +
               ",body: {\"Items\":[],\"SessionId\":\"" + session(4) + "\"}\n",
       }) {
    EXPECT_TRUE(contains(log, line)) << line;
  }
}

TEST_F(HeartbeatClientTest, RefusedCallsReturnTheErrorAndGiveTheConnectionBack) {
  // With this control the sink fails every call in the loop.
  sink_->SetControl("fail=-1\n");
  for (const NamedCall& c : allCalls()) {
    const common::Status status = c.call(pool_);
    ASSERT_FALSE(status.ok()) << c.method;
    // The status message is the gRPC code name followed by the sink's text.
    EXPECT_EQ(status.message(), "UNAVAILABLE: sink: failing on command") << c.method;
    EXPECT_TRUE(contains(newLog(), std::string(c.failureLine) + sink_->addr() +
                                       " failed: UNAVAILABLE: sink: failing on command"))
        << c.method;
    // The server answered: the connection is back in the pool and serves the next call.
    EXPECT_EQ(pool_.GetConnNums(), (std::map<std::string, int>{{sink_->addr(), 1}})) << c.method;
  }
  // Four failed calls needed only one dial, because a failure the server answered does not cost
  // the connection.
  EXPECT_EQ(created(), 1);
  const auto lines = newRequests();
  // The sink still records each refused call, with the result "failed".
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["method"], allCalls()[i].method);
    EXPECT_EQ(lines[i]["result"], "failed");
  }
}

TEST_F(HeartbeatClientTest, SlowServerHitsTheHeartbeatDeadline) {
  // Sets a heartbeat timeout of 1 against a 2500 ms delay that applies to HeartbeatAlive alone, so
  // the other calls still answer promptly.
  useConfig(/*timeout=*/1);
  sink_->SetControl("delay-ms=2500\nmethods=HeartbeatAlive\n");
  const auto start = std::chrono::steady_clock::now();
  common::Result<orvex3::HeartbeatAliveResponse> alive = MineHeartbeatAlive(pool_, 1, kAgentIp);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(alive.ok());
  EXPECT_TRUE(alive.message().starts_with("DEADLINE_EXCEEDED")) << alive.message();
  // An elapsed time under 2400 ms shows the client stopped waiting before the delayed answer came.
  EXPECT_LT(elapsed, std::chrono::milliseconds(2400));
  // The same connection still carries the other calls.
  EXPECT_TRUE(ReportVersion(pool_, kAgentIp, "2.4.0").ok());
  // The late answer is written before the next test counts the sink's lines.
  EXPECT_TRUE(
      testlib::WaitFor([&] { return newRequests().size() == 2; }, std::chrono::seconds(10)));
}

TEST_F(HeartbeatClientTest, UnreachableServerFailsAndItsConnectionIsDropped) {
  testlib::ClosedPort closed;
  // Replaces the listed instance with a port that nothing listens on.
  listHeartbeatServer(names_, closed.port());
  for (const NamedCall& c : allCalls()) {
    const common::Status status = c.call(pool_);
    ASSERT_FALSE(status.ok()) << c.method;
    EXPECT_TRUE(status.message().starts_with("UNAVAILABLE"))
        << c.method << ": " << status.message();
    EXPECT_TRUE(contains(newLog(), std::string(c.failureLine) + closed.ConnString() + " failed: "))
        << c.method;
    // In transient failure: closed on release, so each call dials afresh.
    EXPECT_EQ(pool_.GetConnNums(), (std::map<std::string, int>{{closed.ConnString(), 0}}))
        << c.method;
  }
  // Each of the four calls made its own dial.
  EXPECT_EQ(created(), 4);
  // Nothing reached the sink.
  EXPECT_TRUE(newRequests().empty());
}

TEST_F(HeartbeatClientTest, NoHeartbeatServerFailsBeforeAnyConnection) {
  nameservice::NameContainer none;
  // With an empty name table, the calls fail while choosing a server, before any dial.
  GrpcCache pool{none, common::RealClock()};
  for (const NamedCall& c : allCalls()) {
    const common::Status status = c.call(pool);
    ASSERT_FALSE(status.ok()) << c.method;
    // The lookup's log line carries the same text as the status each call returns.
    EXPECT_TRUE(contains(newLog(), "[grpc][GetOneHbsConn] get service addr failed, error:" +
                                       status.message()))
        << c.method;
  }
  const std::string log = newLog();
  for (const char* caller :
       {"MineHeartbeatAlive", "ReportVersion", "MinePlugins", "MineKernelLogKeywords"}) {
    EXPECT_TRUE(contains(log, std::string("[ERROR][grpc][") + caller +
                                  "] get connection to hbs failed: "))
        << caller;
  }
  // No address entered the pool and no connection was counted.
  EXPECT_TRUE(pool.GetConnNums().empty());
  EXPECT_EQ(created(), 0);
  EXPECT_TRUE(newRequests().empty());
}

TEST(HeartbeatFormatTest, AliveResponseKeepsEveryField) {
  orvex3::HeartbeatAliveResponse response;
  // Zero and empty fields are still written, in the order Ip, Count, TimeStamp.
  EXPECT_EQ(formatAgentAliveResponse(response), R"({"Ip":"","Count":0,"TimeStamp":0})");
  response.set_ip("10.0.0.5");
  response.set_count(518400);
  response.set_timestamp(1704067200);
  EXPECT_EQ(formatAgentAliveResponse(response),
            R"({"Ip":"10.0.0.5","Count":518400,"TimeStamp":1704067200})");
}

TEST(HeartbeatFormatTest, KlogResponseCopiesItemsWithoutModifyTime) {
  orvex3::KernelLogConfResponse response;
  response.set_sessionid("6f1c0a3e-2b4d-4c5e-8f60-718293a4b5c6");
  auto* first = response.add_klogconfs();
  first->set_id(12);
  first->set_name("oom");
  first->set_content("Out of memory: Kill process \\d+");
  // This is set here but absent from the formatted text; Id, Name, Content and ShortName are kept
  // even when empty.
  first->set_modifytime(1704067200);
  first->set_shortname("oom-kill");
  response.add_klogconfs()->set_id(13);  // texts empty
  // The backslash in Content appears doubled, as JSON escaping requires.
  EXPECT_EQ(formatKlogResponse(response),
            R"({"Items":[{"Id":12,"Name":"oom","Content":"Out of memory: Kill process \\d+",)"
            R"("ShortName":"oom-kill"},{"Id":13,"Name":"","Content":"","ShortName":""}],)"
            R"("SessionId":"6f1c0a3e-2b4d-4c5e-8f60-718293a4b5c6"})");
}

}  // namespace
}  // namespace agent::grpc
