// The push routes of the running agent binary through a real HTTP client on 127.0.0.1, with the
// local receiver as the transfer cluster (and a second one as the gray cluster), and the -u push.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <memory>

#include "testlib/agent_binary.h"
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

using testlib::kAgent;
// ZooKeeper node where the gray sink registers; the agent is given it as transfer.gray.
constexpr const char* kGrayNode = "/e2e/transfergray";
constexpr const char* kCallerToken = "Pu5hT0kenX";  // the caller's: never logged in clear

// Transfer at `transferAddr`, collection off (transfer.enabled false keeps the collection tasks
// from sending), `gray` the gray cluster's node or "". The own-address listener binds 127.0.0.3.
std::string AgentConfig(const std::string& zk, int port, const std::string& transferAddr,
                        const std::string& gray) {
  // Literal JSON braces are doubled for fmt::format; the four {} fill zk, transfer addr, gray node
  // and port in that order, and intervals of 3600 keep collection quiet during a test.
  return fmt::format(R"({{
  "ip": "127.0.0.3",
  "zk": "{}",
  "log": {{"logdir": "log", "loglevel": "INFO"}},
  "transfer": {{"enabled": false, "addr": "{}", "ns": "", "gray": "{}", "timeout": 5}},
  "interval": {{"cpu": 3600, "mem": 3600, "load": 3600, "diskio": 3600, "net": 3600, "agent": 3600}},
  "http": {{"enabled": true, "listen_port": {}}},
  "package": {{"size": 100, "frequency": 5, "queuelen": 100}},
  "resend": {{"enabled": false, "datadir": "spool", "datadirgray": "spoolgray"}}
}})",
                     zk, transferAddr, gray, port);
}

// `n` upload values that pass every check.
json UploadValues(int n) {
  // Each value gets its own Value and a Timestamp of 1700000000 + i, so none has the timestamp 0
  // that rejects a request.
  json values = json::array();
  for (int i = 0; i < n; ++i) {
    values.push_back({{"Metric", "app.req.count"}, {"Endpoint", "web-1"}, {"Tags", "code=200"},
                      {"Value", i}, {"Timestamp", 1700000000 + i}});
  }
  return values;
}

// An empty token leaves the Token field out entirely, which is how the no-token case is built.
json Upload(const json& values, const std::string& token = kCallerToken) {
  json request = {{"SessionId", "e2e-session"}, {"MetricValues", values}};
  if (!token.empty()) request["Token"] = token;
  return request;
}

// Counters in /api/stats are keyed by this full text, label braces included.
std::string StatsKey(const std::string& name) {
  return "orvex3." + name + "{module=agent,type=gauge,interface=Update,protocol=grpc}";
}

// Fixture: one ZooKeeper server for the whole suite, and for each test a fresh directory, loopback
// port, sink and agent; each test starts the agent itself, so the gray test can start its gray
// sink first.
class PushE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zk_ = new testlib::ZkServer();
    ASSERT_TRUE(zk_->Start());
  }
  static void TearDownTestSuite() {
    delete zk_;
    zk_ = nullptr;
  }

  // Only the sink is started here, because its address goes into the configuration that StartAgent
  // writes.
  void SetUp() override { ASSERT_TRUE(sink.Start()); }

  void StartAgent(const std::string& gray = "") {
    WriteFile(dir / "cfg.json", AgentConfig(zk_->ConnString(), port, sink.addr(), gray));
    std::string failure;
    // On failure StartAgentIn fills failure and returns null, and the ASSERT ends the test with
    // that text.
    agent = testlib::StartAgentIn(dir, failure);
    ASSERT_TRUE(agent) << failure;
  }

  // A test that failed before starting its agent skips the stop and log checks.
  void TearDown() override {
    if (!agent) return;
    // StopAgent returns "" on a clean stop and otherwise text that this check prints.
    EXPECT_EQ(testlib::StopAgent(*agent, dir), "");
    // No caller's token in clear anywhere in the agent's log.
    std::string log;
    // Every file in the log directory is read, so the token must appear in none of them.
    for (const auto& file : std::filesystem::directory_iterator(dir / "log")) {
      log += ReadFile(file.path().string());
    }
    EXPECT_EQ(log.find(kCallerToken), std::string::npos);
  }

  // A failed call is recorded as a failure and replaced by a default HttpAnswer, so the caller's
  // checks fail instead of reading an empty optional.
  testlib::HttpAnswer Post(const std::string& path, const std::string& body) {
    auto answer = HttpCall(port, "POST", path, body);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(testlib::HttpAnswer{});
  }
  json PostUpload(const json& request, int status) {
    const testlib::HttpAnswer answer = Post("/api/upload", request.dump());
    EXPECT_EQ(answer.status, status) << answer.body;
    EXPECT_EQ(answer.Header("content-type"), "application/json; charset=utf-8");
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing
    // here.
    return json::parse(answer.body, nullptr, false);
  }
  // Each call fetches /api/stats again, so the difference between two calls counts the requests
  // made in between.
  int64_t Stat(const std::string& name) {
    auto stats = testlib::HttpGet(port, "/api/stats");
    EXPECT_TRUE(stats.has_value());
    return json::parse(stats->body)["thirdpart"][StatsKey(name)].get<int64_t>();
  }

  static testlib::ZkServer* zk_;
  TempDir dir;
  // A free loopback port for each test, written as http.listen_port; Post, Stat and the -u push
  // all reach the agent through it.
  int port = testlib::FreeLoopbackPort();
  SinkProcess sink;
  std::unique_ptr<ChildProcess> agent;
};
testlib::ZkServer* PushE2eTest::zk_ = nullptr;

// /api/update answers in plain text: an empty array succeeds; a mix of number and text values, an
// entry with neither, an object instead of an array and an empty endpoint are each refused with
// 400.
TEST_F(PushE2eTest, UpdateRoute) {
  StartAgent();
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"[]", 200, "success"},
      {R"([{"Metric":"a","Endpoint":"h","Value":1},{"Metric":"b","Endpoint":"h","Value":"x"}])",
       400, "value type is not unique,valid is float64 or string"},
      {R"([{"Metric":"a","Endpoint":"h","Timestamp":"1","Value":1},{"Value":"x"}])", 400,
       "value type is not float64 or string"},
      {R"({"Metric":"a","Endpoint":"h","Value":1})", 400, "value type is not float64 or string"},
      {R"([{"Metric":"a","Endpoint":"","Value":1}])", 400, "metric and endpoint is null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const testlib::HttpAnswer answer = Post("/api/update", c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.Header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, c.answer);
  }
  // Neither the empty array nor the refused bodies reach the sink.
  EXPECT_TRUE(sink.Requests().empty());  // none of these sends anything

  // Numeric values through Update, text values through StringUpdate, as decoded.
  EXPECT_EQ(Post("/api/update", R"([{"metric":"app.up","endpoint":"h1","value":1.5,)"
                                R"("timestamp":1700000001,"metrictype":"gauge","frequency":30}])")
                .body,
            "success");
  // Keys are accepted in lowercase, as in the push above, and capitalised, as here.
  EXPECT_EQ(Post("/api/update", R"([{"Metric":"app.state","Endpoint":"h1","Tags":"svc=web",)"
                                R"("Value":"degraded","Timestamp":1700000002}])")
                .body,
            "success");
  // The wait is on the text push, the later of the two; the numeric one is then read without a
  // wait.
  ASSERT_TRUE(sink.WaitForRequests("StringUpdate", 1, seconds(5)));
  const auto numeric = sink.Requests("Update");
  ASSERT_EQ(numeric.size(), 1u);
  // Absent tags become "", and metrictype is sent as type with frequency kept.
  EXPECT_EQ(numeric[0]["values"][0],
            (json{{"metric", "app.up"}, {"endpoint", "h1"}, {"tags", ""}, {"value", 1.5},
                  {"timestamp", 1700000001}, {"type", "gauge"}, {"frequency", 30}}));
  const auto text = sink.Requests("StringUpdate");
  EXPECT_EQ(text[0]["values"][0]["value"], "degraded");
  EXPECT_EQ(text[0]["values"][0]["tags"], "svc=web");

  // A failed send is answered with its error text.
  sink.SetControl("fail=1\n");
  // With the sink told to fail, the send's error text becomes the 400 body.
  const testlib::HttpAnswer failed =
      Post("/api/update", R"([{"Metric":"a","Endpoint":"h","Value":1}])");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, "UNAVAILABLE: sink: failing on command");
}

// Each rejection adds one to thirdpart.failed.req; the count is taken against its value at the
// start, so earlier traffic does not matter.
TEST_F(PushE2eTest, UploadChecksAndRejections) {
  StartAgent();
  const int64_t failed0 = Stat("thirdpart.failed.req");
  // Each case is a passing value with the given fields overridden, so it differs from a pass in
  // just those fields.
  auto with = [](json value) {
    json values = UploadValues(1);
    values[0].update(value);
    return values;
  };
  // A sys.host. prefix passes only in lowercase and other metrics fail with 110111; a tag value
  // with a colon or an empty value fails with 110113, while a tag part without = passes.
  struct Case {
    json values;
    int code;  // 0: passes
  } cases[] = {
      {with({{"Metric", "cpu.usage"}}), 110111},
      {with({{"Metric", "sys.host.cpu"}}), 0},
      {with({{"Metric", "Sys.Host.cpu"}}), 110111},
      {with({{"Tags", "host=a:1"}}), 110113},
      {with({{"Tags", "a="}}), 110113},
      {with({{"Tags", "a=b,c"}}), 0},
  };
  int rejected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.dump());
    // Rejections answer 400 and passes 200; Total counts the values sent, whatever the outcome.
    const json answer = PostUpload(Upload(c.values), c.code == 0 ? 200 : 400);
    EXPECT_EQ(answer["RetCode"], c.code);
    EXPECT_EQ(answer["Total"], 1);
    EXPECT_EQ(answer["SessionId"], "e2e-session");
    if (c.code != 0) ++rejected;
  }
  // Each passing upload is forwarded as one Update request, so the two passing cases give two.
  EXPECT_TRUE(sink.WaitForRequests("Update", 2, seconds(5)));  // the two that passed

  // The second value's timestamp 0 rejects the whole request; nothing is forwarded.
  json values = UploadValues(2);
  values[1]["Timestamp"] = 0;
  // One bad value fails the whole request with 110112, which counts as a single rejection.
  EXPECT_EQ(PostUpload(Upload(values), 400)["RetCode"], 110112);
  ++rejected;
  // A string "Value" is not a transfer request.
  EXPECT_EQ(PostUpload(Upload(with({{"Value", "1"}})), 400),
            (json{{"Message", "Invalid data Format"}, {"RetCode", 110102}}));
  ++rejected;
  // Still two: neither of the last two requests reached the sink.
  EXPECT_EQ(sink.Requests("Update").size(), 2u);
  // 6 = the 4 rejected cases + the timestamp rejection + the text value.
  EXPECT_EQ(Stat("thirdpart.failed.req") - failed0, rejected);
  EXPECT_EQ(rejected, 6);
}

// An empty list answers ok without sending, a missing token is refused with 110107, and the
// invalid count the sink reports decides between success and 110109.
TEST_F(PushE2eTest, UploadForwardsThroughTheRelayClient) {
  StartAgent();
  // Nothing to forward.
  EXPECT_EQ(PostUpload(Upload(json::array()), 200),
            (json{{"Message", "ok"}, {"RetCode", 0}, {"SessionId", "e2e-session"}, {"Total", 0}}));
  // No token: refused, nothing reaches the sink.
  const json noToken = PostUpload(Upload(UploadValues(2), ""), 400);
  EXPECT_EQ(noToken["RetCode"], 110107);
  EXPECT_EQ(noToken["Message"], "Third part request token is empty");
  EXPECT_TRUE(sink.Requests().empty());

  // The server reports 3 of 10 invalid: a success; the counts show in the statistics.
  sink.SetControl("invalid=3\n");
  EXPECT_EQ(PostUpload(Upload(UploadValues(10)), 200)["RetCode"], 0);
  // The 3 invalid points the sink reported show in the statistics even though the upload
  // succeeded.
  EXPECT_EQ(Stat("thirdpart.invalid.points"), 3);
  ASSERT_TRUE(sink.WaitForRequests("Update", 1, seconds(5)));
  const auto lines = sink.Requests("Update");
  // The request's SessionId is passed on as session_id.
  EXPECT_EQ(lines[0]["session_id"], "e2e-session");
  EXPECT_EQ(lines[0]["ip"], "127.0.0.3");  // the caller gave none: the agent's own

  // All 10 invalid: the relay client's record is the answer.
  sink.SetControl("invalid=10\n");
  // Valid is 0 of Total 10, and Message is built from both counts.
  EXPECT_EQ(PostUpload(Upload(UploadValues(10)), 400),
            (json{{"Invalid", 10}, {"Message", "points total:10,invalid num:10"},
                  {"RetCode", 110109}, {"SessionId", "e2e-session"}, {"Total", 10}, {"Valid", 0}}));
  // Both 10-value uploads count here, 10 + 10, including the one answered 400.
  EXPECT_EQ(Stat("thirdpart.success.data"), 20);
}

// The gray sink registers at kGrayNode through ZooKeeper and must be up before the agent starts
// with that node as its gray cluster.
TEST_F(PushE2eTest, GrayClusterGetsNumericPushesAfterTheMainOne) {
  SinkProcess gray({"--zk", zk_->ConnString(), "--register", kGrayNode});
  ASSERT_TRUE(gray.Start());
  StartAgent(kGrayNode);
  // These 3 upload values are the ones the gray success counter shows below.
  EXPECT_EQ(PostUpload(Upload(UploadValues(3)), 200)["RetCode"], 0);
  EXPECT_EQ(Post("/api/update", R"([{"Metric":"a","Endpoint":"h","Value":1}])").body, "success");
  EXPECT_EQ(Post("/api/update", R"([{"Metric":"a","Endpoint":"h","Value":"x"}])").body, "success");
  EXPECT_TRUE(sink.WaitForRequests("Update", 2, seconds(5)));
  EXPECT_TRUE(gray.WaitForRequests("Update", 2, seconds(5)));
  // Of the two /api/update pushes only the numeric one goes to gray, so gray gets 2 Update
  // requests (upload and numeric) and no StringUpdate.
  EXPECT_TRUE(gray.Requests("StringUpdate").empty());  // no gray send for text values
  EXPECT_EQ(Stat("thirdpart.gray.success.data"), 3);

  // A gray failure after the main forward: answered 400, counted apart.
  gray.SetControl("fail=1\n");
  // The main forward has already happened, so the gray error comes back as Message in a 400, with
  // no RetCode and the session under the key SessionID.
  const json answer = PostUpload(Upload(UploadValues(1)), 400);
  EXPECT_EQ(answer["Message"], "UNAVAILABLE: sink: failing on command");
  EXPECT_FALSE(answer.contains("RetCode"));
  EXPECT_EQ(answer["SessionID"], "e2e-session");
  // The gray failure is counted only under gray.failed.req; thirdpart.failed.req stays 0.
  EXPECT_EQ(Stat("thirdpart.gray.failed.req"), 1);
  EXPECT_EQ(Stat("thirdpart.failed.req"), 0);
  EXPECT_TRUE(sink.WaitForRequests("Update", 3, seconds(5)));  // the main cluster got it
}

// The -u -d command reads the same configuration, posts the body to the running agent, and prints
// its answer: "success" with status 0, or "error: " and the refusal text with status 1.
TEST_F(PushE2eTest, CommandLinePushReachesTheRunningAgent) {
  StartAgent();
  const std::string body = R"([{"Metric":"cli.push","Endpoint":"h","Value":4,"Timestamp":1700000000}])";
  testlib::RunResult run = testlib::Run({kAgent, "-c", dir / "cfg.json", "-u", "-d", body}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "success\n");
  ASSERT_TRUE(sink.WaitForRequests("Update", 1, seconds(5)));
  EXPECT_EQ(sink.Requests("Update")[0]["values"][0]["metric"], "cli.push");

  run = testlib::Run(
      {kAgent, "-c", dir / "cfg.json", "-u", "-d", R"([{"Metric":"a","Value":1},{"Value":"x"}])"},
      dir.path());
  EXPECT_EQ(run.status, 1);
  // The update route's own refusal text comes after "error: ".
  EXPECT_EQ(run.out, "error: value type is not unique,valid is float64 or string\n");
}

}  // namespace
}  // namespace agent
