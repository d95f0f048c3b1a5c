// The bare-metal listener of the running agent binary, moved by its setting to a loopback port of
// its own, with the local receiver as transfer and heartbeat server: what small hosts post is
// relayed in the agent's name, and none of the local API is served there.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>

#include "testlib/agent_process.h"
#include "testlib/http_client.h"
#include "testlib/process.h"
#include "testlib/sink_process.h"
#include "testlib/zk_server.h"

namespace agent {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using testlib::ChildProcess;
using testlib::HttpCall;
using testlib::ReadFile;
using testlib::SinkProcess;
using testlib::TempDir;
using testlib::WaitFor;
using testlib::WriteFile;

constexpr const char* kHeartbeatNode = "/e2e/bm-heartbeat";
constexpr const char* kAgentIp = "127.0.0.3";

// Transfer straight to the sink, heartbeat servers under kHeartbeatNode (the agent's own
// heartbeat only once an hour), collection off, the bare-metal listener at `bareMetal`.
std::string AgentConfig(const std::string& zk, int port, const std::string& transferAddr,
                        const std::string& bareMetal) {
  return fmt::format(R"({{
  "ip": "{}",
  "zk": "{}",
  "log": {{"logdir": "log", "loglevel": "INFO"}},
  "heartbeat": {{"ns": "{}", "alive_interval": 3600, "timeout": 5}},
  "transfer": {{"enabled": false, "addr": "{}", "ns": "", "timeout": 5}},
  "interval": {{"cpu": 3600, "mem": 3600, "load": 3600, "diskio": 3600, "net": 3600, "agent": 3600}},
  "http": {{"enabled": true, "listen_port": {}, "baremetal_listen": "{}"}},
  "package": {{"size": 100, "frequency": 5, "queuelen": 100}},
  "resend": {{"enabled": false, "datadir": "spool", "datadirgray": "spoolgray"}}
}})",
                     kAgentIp, zk, kHeartbeatNode, transferAddr, port, bareMetal);
}

json Value(const std::string& metric, const std::string& endpoint, int64_t timestamp) {
  return {{"Metric", metric}, {"Endpoint", endpoint}, {"Value", 1.5}, {"Timestamp", timestamp}};
}

json MiniHostUpload(const std::vector<json>& values) {
  return {{"SessionId", "mini-1"}, {"Ip", "10.1.1.1"}, {"Token", "m1niT0ken"},
          {"MetricValues", json(values)}};
}

class BareMetalE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zk_ = new testlib::ZkServer();
    ASSERT_TRUE(zk_->Start());
  }
  static void TearDownTestSuite() {
    delete zk_;
    zk_ = nullptr;
  }

  void SetUp() override {
    sink = std::make_unique<SinkProcess>(std::vector<std::string>{
        "--zk", zk_->ConnString(), "--register", kHeartbeatNode, "--monitor-ports", "22,8080",
        "--monitor-processes", "nginx,app.jar"});
    ASSERT_TRUE(sink->Start());
  }

  void StartAgent(const std::string& bareMetal) {
    WriteFile(dir / "cfg.json", AgentConfig(zk_->ConnString(), port, sink->addr(), bareMetal));
    std::string failure;
    agent = testlib::StartAgentIn(dir, failure);
    ASSERT_TRUE(agent) << failure;
  }

  void TearDown() override {
    if (!agent) return;
    EXPECT_EQ(testlib::StopAgent(*agent, dir), "");
  }

  // True once `text` is in the agent's log (lines reach the file shortly after they are logged).
  bool Logged(const std::string& text) const {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, seconds(10));
  }

  std::string Log() const {
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(dir / "log")) {
      log += ReadFile(file.path().string());
    }
    return log;
  }

  // POSTs `body` to `path` of the bare-metal listener; the answer's status and JSON body.
  std::pair<int, json> Post(const std::string& path, const std::string& body) {
    auto answer = HttpCall(bareMetalPort, "POST", path, body);
    EXPECT_TRUE(answer.has_value());
    if (!answer) return {0, json()};
    EXPECT_EQ(answer->Header("content-type"), "application/json; charset=utf-8") << path;
    return {answer->status, json::parse(answer->body, nullptr, false)};
  }

  int64_t FailedNum() {
    auto stats = testlib::HttpGet(port, "/api/stats");
    EXPECT_TRUE(stats.has_value());
    return json::parse(stats->body)["thirdpart"]
        ["orvex3.thirdpart.failed.req{module=agent,type=gauge,interface=Update,protocol=grpc}"]
            .get<int64_t>();
  }

  static testlib::ZkServer* zk_;
  TempDir dir;
  int port = testlib::FreeLoopbackPort();
  int bareMetalPort = testlib::FreeLoopbackPort();
  std::unique_ptr<SinkProcess> sink;
  std::unique_ptr<ChildProcess> agent;
};
testlib::ZkServer* BareMetalE2eTest::zk_ = nullptr;

TEST_F(BareMetalE2eTest, UploadIsRelayedInTheAgentsNameWithItsOwnChecks) {
  StartAgent(fmt::format("127.0.0.1:{}", bareMetalPort));

  // The small host's address is replaced; Sys.Host passes here (no metric-name pattern).
  auto [status, answer] =
      Post("/upload", MiniHostUpload({Value("Sys.Host", "mini-a", 1700000000),
                                      Value("app.req", "mini-a", 1700000001)})
                          .dump());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer, json::parse(R"({"Message":"ok","RetCode":0,"SessionId":"mini-1","Total":2})"));
  ASSERT_TRUE(sink->WaitForRequests("Update", 1, seconds(10)));
  const json sent = sink->Requests("Update")[0];
  EXPECT_EQ(sent["ip"], std::string(kAgentIp) + "-minihost");
  EXPECT_EQ(sent["session_id"], "mini-1");
  ASSERT_EQ(sent["values"].size(), 2u);
  EXPECT_EQ(sent["values"][0]["metric"], "Sys.Host");

  // The same value to the local API's upload route is refused there.
  auto local = HttpCall(port, "POST", "/api/upload",
                        MiniHostUpload({Value("Sys.Host", "mini-a", 1700000000)}).dump());
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(json::parse(local->body)["RetCode"], 110111);

  // The checks of the route: the first failing value decides, nothing is relayed; only a bad
  // timestamp counts as a failed request.
  struct Case {
    std::vector<json> values;
    int code;
    int64_t counted;
  } const cases[] = {
      {{Value("app.req", "", 1700000000)}, 110103, 0},
      {{Value("", "mini-a", 1700000000)}, 110103, 0},
      {{Value("app.req", "mini|a", 1700000000)}, 110110, 0},
      {{Value("app.req", "mini\na", 1700000000)}, 110110, 0},
      {{Value("app.req", "mini-a", 1700000000), Value("app.req", "mini-a", 0)}, 110112, 1},
  };
  for (const Case& c : cases) {
    const int64_t before = FailedNum();
    auto [code, body] = Post("/upload", MiniHostUpload(c.values).dump());
    const std::string sent = json(c.values).dump();
    EXPECT_EQ(code, 400) << sent;
    EXPECT_EQ(body["RetCode"], c.code) << sent;
    EXPECT_EQ(body["Total"], c.values.size());
    EXPECT_EQ(body["SessionId"], "mini-1");
    EXPECT_EQ(FailedNum() - before, c.counted) << sent;
  }
  EXPECT_TRUE(Logged("[http][Upload4MiniHost]mini-1, check data failed"));

  // Not JSON of a transfer request.
  auto [badStatus, bad] = Post("/upload", "[1,2]");
  EXPECT_EQ(badStatus, 400);
  EXPECT_EQ(bad, json::parse(R"({"Message":"Invalid data Format","RetCode":110102})"));
  EXPECT_EQ(sink->Requests("Update").size(), 1u) << "a rejected request reached the server";

  // A relay the server refuses answers the client's record and counts.
  sink->SetControl("fail=-1\nmethods=Update\n");
  const int64_t before = FailedNum();
  auto [failedStatus, failed] =
      Post("/upload", MiniHostUpload({Value("app.req", "mini-a", 1700000000)}).dump());
  EXPECT_EQ(failedStatus, 400);
  EXPECT_EQ(failed["RetCode"], 110108) << failed.dump();
  EXPECT_EQ(FailedNum() - before, 1);
  EXPECT_TRUE(Logged("[Upload4MiniHost]mini-1, 127.0.0.3-minihost ThirdPartUpload failed"));
}

TEST_F(BareMetalE2eTest, HeartbeatProcessAndKlogAreRelayed) {
  StartAgent(fmt::format("127.0.0.1:{}", bareMetalPort));

  auto host = testlib::HttpGet(bareMetalPort, "/host");
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->status, 200);
  EXPECT_EQ(host->body, "\"127.0.0.3\"");

  auto [beatStatus, beat] =
      Post("/heartbeat", R"({"Ip":"10.1.1.1","SessionId":"s","TimeStamp":1,"Count":7})");
  EXPECT_EQ(beatStatus, 200);
  EXPECT_EQ(beat, json::parse(R"({"Message":"ok","RetCode":0})"));
  std::vector<json> beats;
  for (const json& line : sink->Requests("HeartbeatAlive")) {
    if (line["ip"] == "127.0.0.3-mini") beats.push_back(line);
  }
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0]["count"], 7);

  auto [processStatus, process] = Post("/process", R"({"Ip":"10.1.1.1","AgentVersion":"1"})");
  EXPECT_EQ(processStatus, 200);
  EXPECT_EQ(process, json::parse(R"({"Message":"ok","Port":[22,8080],
      "Process":[{"ProcessName":"nginx"},{"ProcessName":"app.jar"}],"RetCode":0})"));
  ASSERT_FALSE(sink->Requests("MonitorItems").empty());
  EXPECT_EQ(sink->Requests("MonitorItems").back()["ip"], "127.0.0.3-mini");

  // Any body, even none, asks for the rules of the fixed address "minihost".
  auto [klogStatus, klog] = Post("/klog", "");
  EXPECT_EQ(klogStatus, 200);
  EXPECT_EQ(klog["RetCode"], 0);
  EXPECT_EQ(klog["Message"], "ok");
  EXPECT_TRUE(klog["DataSet"].contains("SessionId")) << klog.dump();
  ASSERT_FALSE(sink->Requests("KernelLogConf").empty());
  EXPECT_EQ(sink->Requests("KernelLogConf").back()["ip"], "minihost");

  // Bodies that are not the record.
  for (const char* path : {"/heartbeat", "/process"}) {
    for (const char* body : {"not json", "[]", R"({"Ip":5})"}) {
      auto [status, answer] = Post(path, body);
      EXPECT_EQ(status, 400) << path << " " << body;
      EXPECT_EQ(answer, json::parse(R"({"Message":"Invalid data Format","RetCode":110102})"))
          << path << " " << body;
    }
  }

  // Refused by the server: 110114 with the text of a bad format; the rules: 110101.
  sink->SetControl("fail=-1\nmethods=HeartbeatAlive,MonitorItems,KernelLogConf\n");
  for (const char* path : {"/heartbeat", "/process"}) {
    auto [status, answer] = Post(path, R"({"Count":1})");
    EXPECT_EQ(status, 400) << path;
    EXPECT_EQ(answer, json::parse(R"({"Message":"Invalid data Format","RetCode":110114})"))
        << path;
  }
  auto [refusedStatus, refused] = Post("/klog", "x");
  EXPECT_EQ(refusedStatus, 400);
  EXPECT_EQ(refused, json::parse(R"({"Message":"Error data","RetCode":110101})"));
  EXPECT_TRUE(Logged("[http][Heartbeat4MiniHost] Send heartbeat info failed, err: "));
}

TEST_F(BareMetalE2eTest, OnlyItsOwnRoutesAndTheDiagnosticOnesAreServed) {
  StartAgent(fmt::format("127.0.0.1:{}", bareMetalPort));
  for (const char* path : {"/api/update", "/api/upload", "/api/config", "/api/stats"}) {
    auto answer = HttpCall(bareMetalPort, path == std::string("/api/config") ? "GET" : "POST",
                           path, "[]");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 404) << path;
    EXPECT_EQ(answer->body, "404 page not found");
  }
  // The diagnostic routes are there, closed to other hosts unless http.remote_admin.
  auto profiles = testlib::HttpGet(bareMetalPort, "/debug/pprof/cmdline");
  ASSERT_TRUE(profiles.has_value());
  EXPECT_EQ(profiles->status, 403);
  // The local API does not serve the small hosts' routes.
  auto host = testlib::HttpGet(port, "/host");
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->status, 404);
  // A null value fails inside the handler: 500, and the listener goes on.
  auto nullValue = HttpCall(bareMetalPort, "POST", "/upload", R"({"MetricValues":[null]})");
  ASSERT_TRUE(nullValue.has_value());
  EXPECT_EQ(nullValue->status, 500);
  EXPECT_EQ(testlib::HttpGet(bareMetalPort, "/host")->status, 200);
}

TEST_F(BareMetalE2eTest, AnAddressTheHostDoesNotOwnIsLoggedAndChangesNothingElse) {
  // The default address, 192.168.101.1, is not one of this host: the bind fails at once.
  StartAgent("");
  ASSERT_TRUE(Logged("for BareMetal failed"));
  const std::string log = Log();
  EXPECT_NE(log.find(fmt::format("[http][startHttp4BareMetal] http server listen 192.168.101.1:{} "
                                 "failed, err: listen tcp 192.168.101.1:{}: bind: ",
                                 port, port)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(fmt::format("[http][StartHttp] listen address: 127.0.0.3:{} for BareMetal "
                                 "failed, err: ",
                                 port)),
            std::string::npos);
  auto version = testlib::HttpGet(port, "/api/version");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->status, 200);
  EXPECT_TRUE(agent->Running());
}

}  // namespace
}  // namespace agent
