// The heartbeat schedules end to end: the real agent binary, a real ZooKeeper and two local
// sinks registered as heartbeat servers. The agent picks its server on the hash ring of the
// instances it finds under the heartbeat node.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <set>

#include "grpc/hash_ring.h"
#include "testlib/agent_binary.h"
#include "testlib/process.h"
#include "testlib/sink_process.h"
#include "testlib/zk_server.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;
using testlib::ChildProcess;
using testlib::ReadFile;
using testlib::SinkProcess;
using testlib::TempDir;
using testlib::WaitFor;
using testlib::WriteFile;

using testlib::kAgent;
constexpr const char* kHeartbeatNode = "/e2e/heartbeat";
constexpr const char* kAgentIp = "10.0.0.5";  // data only: nothing is sent there

// Heartbeats every second; no collection (transfer is off), no local API, no spool.
std::string AgentConfig(const std::string& zk) {
  return fmt::format(R"({{
  "ip": "{}",
  "zk": "{}",
  "log": {{"logdir": "log", "loglevel": "DEBUG"}},
  "heartbeat": {{"ns": "{}", "alive_interval": 1, "timeout": 3}},
  "transfer": {{"enabled": false, "ns": "", "interval": 3600, "timeout": 5}},
  "interval": {{"cpu": 3600, "mem": 3600, "load": 3600, "diskio": 3600, "net": 3600, "agent": 3600}},
  "http": {{"enabled": false, "listen_port": 0}},
  "package": {{"size": 1000, "frequency": 1, "queuelen": 1000}},
  "resend": {{"enabled": false, "splittime": 60, "retentiontime": 3600,
             "datadir": "spool/main", "datadirgray": "spool/gray"}}
}})",
                     kAgentIp, zk, kHeartbeatNode);
}

// The names of the agent's threads (/proc/<pid>/task/*/comm).
std::multiset<std::string> ThreadNames(pid_t pid) {
  std::multiset<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::string name = ReadFile(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  return names;
}

class HeartbeatE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zk_.Start()); }

  std::unique_ptr<SinkProcess> StartSink(const std::string& node) {
    auto sink = std::make_unique<SinkProcess>(std::vector<std::string>{
        "--zk", zk_.ConnString(), "--register", kHeartbeatNode, "--node", node});
    EXPECT_TRUE(sink->Start());
    return sink;
  }

  std::unique_ptr<ChildProcess> StartAgent() {
    WriteFile(dir_ / "cfg.json", AgentConfig(zk_.ConnString()));
    auto agent = std::make_unique<ChildProcess>(
        std::vector<std::string>{kAgent, "-c", dir_ / "cfg.json"}, dir_.path(), dir_ / "out",
        dir_ / "err");
    EXPECT_TRUE(WaitFor(
        [&] { return ReadFile(dir_ / "out").find("[main] start agent success") != std::string::npos; },
        seconds(30)))
        << ReadFile(dir_ / "err");
    return agent;
  }

  testlib::ZkServer zk_;
  TempDir dir_;
};

TEST_F(HeartbeatE2eTest, HeartbeatsAndOneVersionReportReachTheRingServer) {
  auto a = StartSink("a");
  auto b = StartSink("b");
  grpc::HashRing ring;
  ring.Add(a->addr());
  ring.Add(b->addr());
  const common::Result<std::string> owner = ring.Get(kAgentIp);
  ASSERT_TRUE(owner.ok()) << owner.message();
  SinkProcess& chosen = *owner == a->addr() ? *a : *b;
  SinkProcess& other = *owner == a->addr() ? *b : *a;

  auto agent = StartAgent();
  ASSERT_TRUE(chosen.WaitForRequests("HeartbeatAlive", 5, seconds(60)))
      << ReadFile(dir_ / "err");

  // Every call went to the server of the agent's address.
  EXPECT_TRUE(other.Requests().empty()) << other.Requests().size() << " calls to the other sink";
  const std::vector<json> beats = chosen.Requests("HeartbeatAlive");
  std::set<std::string> sessions;
  for (size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i]["count"], static_cast<int64_t>(i + 1)) << beats[i].dump();
    EXPECT_EQ(beats[i]["ip"], kAgentIp);
    EXPECT_EQ(beats[i]["result"], "ok");
    sessions.insert(beats[i]["session_id"].get<std::string>());
  }

  // The version went once, long before the fifth heartbeat, and was answered.
  const std::vector<json> versions = chosen.Requests("ReportVersion");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0]["version"], "2.4.0");
  EXPECT_EQ(versions[0]["ip"], kAgentIp);
  EXPECT_EQ(versions[0]["result"], "ok");
  sessions.insert(versions[0]["session_id"].get<std::string>());
  EXPECT_EQ(sessions.size(), beats.size() + 1) << "a session id was used twice";

  // The heartbeat task keeps running; the version task has ended.
  const std::multiset<std::string> threads = ThreadNames(agent->pid());
  EXPECT_EQ(threads.count("heartbeat"), 1u);
  EXPECT_EQ(threads.count("report-version"), 0u);

  agent->Signal(SIGTERM);
  const auto status = agent->Wait(seconds(15));
  ASSERT_TRUE(status.has_value()) << "agent did not stop";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(testlib::SanitizerReport(ReadFile(dir_ / "err")), "");
  EXPECT_EQ(chosen.Requests("ReportVersion").size(), 1u);
}

}  // namespace
}  // namespace agent
