// The local API of the running agent binary, through a real HTTP client on 127.0.0.1.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>

#include "testlib/agent_binary.h"
#include "testlib/closed_port.h"
#include "testlib/http_client.h"
#include "testlib/process.h"
#include "testlib/zk_server.h"

namespace agent {
namespace {

using nlohmann::json;
using testlib::ChildProcess;
using testlib::HttpGet;
using testlib::ReadFile;
using testlib::TempDir;
using testlib::WaitFor;
using testlib::WriteFile;

using testlib::kAgent;
// The content types are compared exactly, charset included. JSON routes use kJson, while the
// reload answer, the 404 body and the thread dump use kText.
const char* kJson = "application/json; charset=utf-8";
const char* kText = "text/plain; charset=utf-8";

// The own-address listener binds `ip` (an address of the loopback network other than
// 127.0.0.1, so both listeners can be bound here); tests only ever call 127.0.0.1.
std::string Config(const std::string& zk, int port, bool enabled = true,
                   const std::string& ip = "127.0.0.2", const std::string& ns = "/orvex3/transfer") {
  // Braces are doubled for fmt. Transfer is off here, so no collection task sends anything. The
  // token is set so that /api/config can be checked for masking.
  return fmt::format(R"({{
  "ip": "{}",
  "zk": "{}",
  "log": {{"logdir": "log", "loglevel": "INFO"}},
  "transfer": {{"enabled": false, "ns": "{}", "timeout": 5, "token": "secret-token"}},
  "interval": {{"cpu": 60, "mem": 60, "load": 60, "diskio": 60, "net": 60, "agent": 60}},
  "http": {{"enabled": {}, "listen_port": {}}},
  "package": {{"size": 100, "frequency": 5, "queuelen": 100}},
  "resend": {{"enabled": false, "datadir": "spool", "datadirgray": "spoolgray"}}
}})", ip, zk, ns, enabled ? "true" : "false", port);
}

// `config` with the CPU and memory groups collecting every second and transfer on, at
// `transferAddr`.
std::string CollectingConfig(std::string config, const std::string& transferAddr) {
  // Only the first occurrence is replaced. The text must match Config's output exactly, spaces
  // included, because a search that finds nothing gives npos, and std::string::replace throws
  // out_of_range for that position.
  const auto replace = [&config](const std::string& from, const std::string& to) {
    config.replace(config.find(from), from.size(), to);
  };
  // Switches transfer on and adds the addr key directly after enabled.
  replace(R"("transfer": {"enabled": false,)",
          R"("transfer": {"enabled": true, "addr": ")" + transferAddr + "\",");
  // Only the cpu and mem intervals drop to one second. The other groups stay at 60, so within the
  // test's wait only these two produce values.
  replace(R"("cpu": 60, "mem": 60,)", R"("cpu": 1, "mem": 1,)");
  return config;
}

// The statistics key of `name`.
std::string StatsKey(const std::string& name) {
  // Wraps the name between a fixed prefix and a fixed label set, which is the exact key form used
  // inside the /api/stats sections.
  return "orvex3." + name + "{module=agent,type=gauge,interface=Update,protocol=grpc}";
}

class HttpBinaryTest : public ::testing::Test {
 protected:
  // One ZooKeeper server serves the whole suite and is started once. Each test still gets its own
  // directory, port and agent.
  static void SetUpTestSuite() {
    zk_ = new testlib::ZkServer();
    ASSERT_TRUE(zk_->Start());
  }
  static void TearDownTestSuite() {
    // Resetting the pointer after the delete leaves no dangling server for anything that runs
    // later.
    delete zk_;
    zk_ = nullptr;
  }

  // Starts the agent on `config` and waits for the start line.
  void StartAgent(const std::string& config) {
    // The configuration is written into the test directory, which is also the agent's working
    // directory. Relative paths such as log and spool therefore land inside it.
    WriteFile(dir / "cfg.json", config);
    agent = std::make_unique<ChildProcess>(std::vector<std::string>{kAgent, "-c", dir / "cfg.json"},
                                           dir.path(), dir / "out", dir / "err");
    // The wait also ends as soon as the process exits. An agent that fails to start is then not
    // waited on for 30 seconds, and the failure shows up in the test's later checks.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "out").find("start agent success") !=
                                     std::string::npos || !agent->Running(); },
                        std::chrono::seconds(30)))
        << ReadFile(dir / "err");
  }

  // Stops the agent with SIGTERM; it must end cleanly.
  void StopAgent() {
    // A clean stop means exit status 0 within 10 seconds and no sanitizer report in stderr.
    agent->Signal(SIGTERM);
    const auto status = agent->Wait(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(testlib::SanitizerReport(ReadFile(dir / "err")), "");
  }

  static testlib::ZkServer* zk_;
  TempDir dir;
  // Each fixture picks its own port. The own-address and loopback listeners share this one number
  // on different addresses.
  int port = testlib::FreeLoopbackPort();
  std::unique_ptr<ChildProcess> agent;
};

testlib::ZkServer* HttpBinaryTest::zk_ = nullptr;

// Parses the body on every call, so a non-JSON body makes nlohmann throw.
json Body(const testlib::HttpAnswer& answer) { return json::parse(answer.body); }

// GET `route` + "/" is redirected to `route` (301); POST `route` is not found (404).
void ExpectRedirectedAndPostNotFound(int port, const std::string& route) {
  SCOPED_TRACE(route);
  auto redirect = HttpGet(port, route + "/");
  ASSERT_TRUE(redirect.has_value());
  EXPECT_EQ(redirect->status, 301);
  EXPECT_EQ(redirect->Header("location"), route);

  auto post = testlib::HttpCall(port, "POST", route);
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->status, 404);
  EXPECT_EQ(post->Header("content-type"), kText);
  EXPECT_EQ(post->body, "404 page not found");
}

TEST_F(HttpBinaryTest, RoutesAnswerWithTheirStatusTypeAndShape) {
  StartAgent(Config(zk_->ConnString(), port));
  const std::string err = ReadFile(dir / "err");
  // The start line lists both listeners on one line, the own address first and then the loopback
  // one, each with the same port.
  EXPECT_NE(err.find("[INFO][http][StartHttp] http listening 127.0.0.2:" + std::to_string(port) +
                     " 127.0.0.1:" + std::to_string(port) + "\n"),
            std::string::npos)
      << err;

  auto index = HttpGet(port, "/api");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->Header("content-type"), kJson);
  // The index is a JSON object that maps each of the 12 routes to a description.
  EXPECT_EQ(Body(*index).size(), 12u);
  EXPECT_EQ(Body(*index)["/api/reload"], "重新加载配置");

  auto version = HttpGet(port, "/api/version");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->Header("content-type"), kJson);
  EXPECT_EQ(Body(*version)["status"], "running");
  EXPECT_EQ(Body(*version)["version"], "2.4.0");
  // commitNo must be exactly 40 lowercase hexadecimal characters, which is the length of a full
  // git commit hash.
  EXPECT_TRUE(std::regex_match(Body(*version)["commitNo"].get<std::string>(),
                               std::regex("[0-9a-f]{40}")));

  auto config = HttpGet(port, "/api/config");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(Body(*config)["ip"], "127.0.0.2");
  // The whole body is searched, so the token must not appear under any key.
  EXPECT_EQ(config->body.find("secret-token"), std::string::npos);  // the token is masked

  auto collect = HttpGet(port, "/api/collect");
  ASSERT_TRUE(collect.has_value());
  EXPECT_EQ(collect->Header("content-type"), kJson);
  // /api/collect answers with a cpu key even though transfer is off and no collection task runs.
  EXPECT_TRUE(Body(*collect).contains("cpu"));

  ExpectRedirectedAndPostNotFound(port, "/api/version");

  StopAgent();
}

TEST_F(HttpBinaryTest, DebugRoutesChangeTheConfigurationUntilAReload) {
  StartAgent(Config(zk_->ConnString(), port));
  // The debug route changes transfer.ns in memory only and echoes the stored value as a JSON
  // string.
  auto transfer = HttpGet(port, "/debug/transfer?addr=/other/transfer");
  ASSERT_TRUE(transfer.has_value());
  EXPECT_EQ(transfer->Header("content-type"), kJson);
  EXPECT_EQ(transfer->body, "\"/other/transfer\"");
  EXPECT_EQ(Body(*HttpGet(port, "/api/config"))["transfer"]["ns"], "/other/transfer");

  auto zk = HttpGet(port, "/debug/zk");  // no addr: the empty text is stored
  ASSERT_TRUE(zk.has_value());
  EXPECT_EQ(zk->body, "\"\"");
  EXPECT_EQ(Body(*HttpGet(port, "/api/config"))["zk"], "");

  // Reload rereads cfg.json from disk, which puts back both the namespace and the ZooKeeper
  // address changed above.
  auto reload = HttpGet(port, "/api/reload");
  ASSERT_TRUE(reload.has_value());
  EXPECT_EQ(reload->status, 200);
  EXPECT_EQ(reload->Header("content-type"), kText);
  EXPECT_EQ(reload->body, "ok");
  const json cfg = Body(*HttpGet(port, "/api/config"));
  EXPECT_EQ(cfg["transfer"]["ns"], "/orvex3/transfer");
  EXPECT_EQ(cfg["zk"], zk_->ConnString());
  StopAgent();
}

TEST_F(HttpBinaryTest, ThreadDumpListsTheAgentsTasks) {
  // Collection tasks run only with transfer on; with no transfer node in ZooKeeper, nothing is sent.
  std::string config = Config(zk_->ConnString(), port);
  const std::string off = R"("transfer": {"enabled": false)";
  // Only enabled is flipped and no addr is added, which is enough for the collection and flush
  // tasks to start.
  config.replace(config.find(off), off.size(), R"("transfer": {"enabled": true)");
  StartAgent(config);
  auto threads = HttpGet(port, "/debug/pprof/threads");
  ASSERT_TRUE(threads.has_value());
  EXPECT_EQ(threads->status, 200);
  EXPECT_EQ(threads->Header("content-type"), kText);
  // In the dump each thread name is indented by two spaces and ends with a newline. Matching both
  // keeps a name from matching one that merely begins with it.
  for (const char* name : {"  collect-top\n", "  collect-shared\n", "  flush\n", "  http-conn\n"}) {
    EXPECT_NE(threads->body.find(name), std::string::npos) << name << threads->body;
  }
  StopAgent();
}

TEST_F(HttpBinaryTest, ReloadOfADeletedFileEndsTheAgent) {
  StartAgent(Config(zk_->ConnString(), port));
  std::filesystem::remove(dir / "cfg.json");
  // The answer is ignored because the agent may end before it writes one; the 5-second timeout
  // bounds the call. Rereading the missing file must end the agent with status 1.
  HttpGet(port, "/api/reload", std::chrono::seconds(5));
  const auto status = agent->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
}

TEST_F(HttpBinaryTest, DisabledOpensNoPort) {
  StartAgent(Config(zk_->ConnString(), port, false));
  // The short timeout keeps the refused connection from slowing the test. The absent "http
  // listening" line shows no listener was started.
  EXPECT_FALSE(HttpGet(port, "/api", std::chrono::seconds(2)).has_value());
  EXPECT_EQ(ReadFile(dir / "err").find("http listening"), std::string::npos);
  StopAgent();
}

TEST_F(HttpBinaryTest, OwnAddressOfLoopbackIsServedByTheLoopbackListener) {
  StartAgent(Config(zk_->ConnString(), port, true, "127.0.0.1"));
  // A debug route that changes the agent is answered with 200, which shows the loopback listener's
  // rules apply on this address.
  const auto answer = HttpGet(port, "/debug/zk?addr=" + zk_->ConnString());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);  // the loopback listener's rules
  const std::string err = ReadFile(dir / "err");
  EXPECT_NE(err.find("[INFO][http][StartHttp] http listening 127.0.0.1:" + std::to_string(port) +
                     " 127.0.0.1:" + std::to_string(port) + "\n"),
            std::string::npos)
      << err;
  StopAgent();
}

TEST_F(HttpBinaryTest, StatsRightAfterStartHaveNothingFailedAndEmptyMaps) {
  StartAgent(Config(zk_->ConnString(), port));
  const auto answer = HttpGet(port, "/api/stats");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->Header("content-type"), kJson);
  const json stats = Body(*answer);
  // The stats object has exactly 8 top-level sections.
  EXPECT_EQ(stats.size(), 8u);
  EXPECT_EQ(stats["data"][StatsKey("collect.failed.data")], 0);
  // No connection has been made yet, so each pool's num and time maps are empty objects rather
  // than absent or zero.
  for (const char* pool : {"transfer", "hbs"}) {
    const json& info = stats[std::string(pool) + "conninfo"];
    const std::string prefix = std::string("current.grpc.") + pool + ".connections";
    EXPECT_EQ(info[StatsKey(prefix + ".num")], json::object()) << pool;
    EXPECT_EQ(info[StatsKey(prefix + ".time")], json::object()) << pool;
  }
  for (const auto& [key, map] : stats["plugin"].items()) EXPECT_EQ(map, json::object()) << key;

  // The agent's own process: its tasks are its threads.
  const json& proc = stats["proc"];
  EXPECT_GT(proc[StatsKey("collect.memUsage(m)")].get<int>(), 0);
  EXPECT_GE(proc[StatsKey("collect.cpuPercent")].get<double>(), 0);
  // Counts the entries under /proc/<pid>/task, which is the agent's thread count as the kernel
  // sees it right now.
  const size_t threads = std::distance(
      std::filesystem::directory_iterator("/proc/" + std::to_string(agent->pid()) + "/task"),
      std::filesystem::directory_iterator());
  // A tolerance of 2 allows for threads that start or end between the stats answer and the
  // directory read.
  EXPECT_NEAR(proc[StatsKey("collect.threads")].get<double>(), threads, 2);
  EXPECT_GT(proc[StatsKey("collect.threads")].get<int>(), 5);
  // startTime must be an RFC 3339 timestamp with seconds and either Z or a numeric offset, such as
  // 2024-01-02T03:04:05+08:00.
  EXPECT_TRUE(std::regex_match(proc[StatsKey("collect.startTime")].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << proc;

  ExpectRedirectedAndPostNotFound(port, "/api/stats");
  StopAgent();
}

// Nothing reaches transfer: whatever was produced counts as failed.
TEST_F(HttpBinaryTest, StatsWithTransferDownCountEveryValueFailed) {
  const testlib::ClosedPort transfer;
  // CollectingConfig turns on the cpu and mem groups every second and points transfer at the
  // ClosedPort's address.
  StartAgent(CollectingConfig(Config(zk_->ConnString(), port), transfer.ConnString()));
  json data;
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto answer = HttpGet(port, "/api/stats");
        if (!answer) return false;
        data = Body(*answer)["data"];
        // Polls until at least one value is counted. data keeps the section from the last poll,
        // and the checks below read it.
        return data[StatsKey("collect.total.data")].get<int64_t>() > 0;
      },
      std::chrono::seconds(30)))
      << ReadFile(dir / "err");
  EXPECT_EQ(data[StatsKey("collect.success.data")], 0);
  // failed.data is reported as a float while success.data compares equal to the integer 0. failed
  // equal to total means every produced value was counted as failed.
  EXPECT_TRUE(data[StatsKey("collect.failed.data")].is_number_float());
  EXPECT_EQ(data[StatsKey("collect.failed.data")].get<double>(),
            data[StatsKey("collect.total.data")].get<double>());
  StopAgent();
}

TEST_F(HttpBinaryTest, MetricsPassPromtoolAndLeaveUnsetGaugesOut) {
  StartAgent(Config(zk_->ConnString(), port));  // transfer off: no collector runs
  const auto answer = HttpGet(port, "/api/metrics");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  // This is the Prometheus text exposition format, version 0.0.4.
  EXPECT_EQ(answer->Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const char* family :
       {"process_cpu_seconds_total", "process_resident_memory_bytes",
        "process_virtual_memory_bytes", "process_start_time_seconds", "process_open_fds",
        "process_max_fds"}) {
    // A leading newline and a trailing space match the start of a sample line, not the HELP and
    // TYPE lines that begin with '#'.
    EXPECT_NE(answer->body.find(std::string("\n") + family + " "), std::string::npos) << family;
  }
  // With no collector run, host gauges that were never set must be left out of the output
  // entirely.
  EXPECT_EQ(answer->body.find("sys_host_cpu_usage"), std::string::npos) << answer->body;
  EXPECT_EQ(answer->body.find("sys_host_disk_df_free"), std::string::npos) << answer->body;

  WriteFile(dir / "metrics.txt", answer->body);
  const testlib::RunResult check =
      testlib::Run({"/bin/sh", "-c", "promtool check metrics < metrics.txt"}, dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err << "\n" << answer->body;
  StopAgent();
}

TEST_F(HttpBinaryTest, CacheByType) {
  StartAgent(Config(zk_->ConnString(), port));
  // A missing type, "Disk" and an empty type all get the same JSON string. "disk" gets an object
  // below, so the type is matched case-sensitively.
  for (const char* target : {"/api/cache", "/api/cache?type=Disk", "/api/cache?type="}) {
    const auto answer = HttpGet(port, target);
    ASSERT_TRUE(answer.has_value()) << target;
    EXPECT_EQ(answer->status, 200) << target;
    EXPECT_EQ(answer->Header("content-type"), kJson) << target;
    EXPECT_EQ(answer->body, "\"No this Map\"") << target;
  }
  const auto proc = HttpGet(port, "/api/cache?type=proc");
  ASSERT_TRUE(proc.has_value());
  const json samples = Body(*proc);
  ASSERT_TRUE(samples.is_array());
  // The proc history always answers with two entries, even before the first sample is filled in.
  EXPECT_EQ(samples.size(), 2u);
  // The history samples every second: the newest soon holds the CPUs.
  ASSERT_TRUE(WaitFor([&] { return Body(*HttpGet(port, "/api/cache?type=proc"))[0].is_object(); },
                      std::chrono::seconds(10)));
  EXPECT_TRUE(Body(*HttpGet(port, "/api/cache?type=proc"))[0]["Cpus"].contains("cpu"));
  const auto disk = HttpGet(port, "/api/cache?type=disk");
  ASSERT_TRUE(disk.has_value());
  EXPECT_TRUE(Body(*disk).is_object());
  StopAgent();
}

}  // namespace
}  // namespace agent
