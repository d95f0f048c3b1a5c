// The running agent binary against hostile HTTP clients on each of its three listeners (own
// address, loopback, bare metal): oversized header fields, declared lengths that never arrive,
// truncated bodies, floods of headers. Each request gets an answer or a closed connection, and
// the agent goes on answering on every listener. Also: the routes that change the agent answer on
// 127.0.0.1 only unless http.remote_admin, and large bodies leave no memory behind.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>

#include "testlib/agent_process.h"
#include "testlib/http_client.h"
#include "testlib/process.h"
#include "testlib/raw_client.h"
#include "testlib/sink_process.h"
#include "testlib/zk_suite.h"

namespace agent {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using testlib::RawClient;
using testlib::ReadFile;
using testlib::TempDir;
using testlib::WaitFor;
using testlib::WriteFile;

// All three addresses are on the loopback network, so distinct listeners can be bound on one host.
// The own and loopback addresses share port, while the bare-metal one uses bareMetalPort.
constexpr const char* kOwnIp = "127.0.0.2";
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kBareMetalIp = "127.0.0.4";

std::string AgentConfig(const std::string& zk, int port, const std::string& transferAddr,
                        int bareMetalPort, bool remoteAdmin) {
  // Heartbeat is off, and intervals of 3600 keep collection idle. Transfer's address is the sink,
  // which SetUp starts before any agent. fmt writes remoteAdmin as true or false.
  return fmt::format(R"({{
  "ip": "{}",
  "zk": "{}",
  "log": {{"logdir": "log", "loglevel": "INFO"}},
  "heartbeat": {{"enabled": false}},
  "transfer": {{"enabled": false, "addr": "{}", "ns": "", "timeout": 5}},
  "interval": {{"cpu": 3600, "mem": 3600, "load": 3600, "diskio": 3600, "net": 3600, "agent": 3600}},
  "http": {{"enabled": true, "listen_port": {}, "baremetal_listen": "{}:{}", "remote_admin": {}}},
  "package": {{"size": 100, "frequency": 5, "queuelen": 100}},
  "resend": {{"enabled": false, "datadir": "spool", "datadirgray": "spoolgray"}}
}})",
                     kOwnIp, zk, transferAddr, port, kBareMetalIp, bareMetalPort, remoteAdmin);
}

// What one request on a fresh connection got: the status line, or "closed" when the agent
// closed the connection without an answer.
std::string Exchange(const std::string& host, int port, const std::string& request,
                     bool halfClose = false) {
  // The 60-second timeout leaves room to send and read the 16 MiB rows.
  RawClient client(port, host, seconds(60));
  if (!client.connected()) return "no connection";
  client.Send(request);
  // Half-closing makes the agent read EOF right after the bytes sent. A declared length that never
  // arrives must then end in an answer or a close, not a wait.
  if (halfClose) client.HalfClose();
  const std::string answer = client.ReadAll();
  // An empty answer means the connection closed without a byte. Otherwise only the status line is
  // kept, e.g. "HTTP/1.1 431 Request Header Fields Too Large".
  if (answer.empty()) return "closed";
  return answer.substr(0, answer.find("\r\n"));
}

std::string Field(const std::string& name, const std::string& value) {
  return name + ": " + value + "\r\n";
}

std::string Get(const std::string& path, const std::string& fields) {
  // Connection: close makes the agent end the connection after answering, so ReadAll returns.
  return "GET " + path + " HTTP/1.1\r\nHost: agent\r\n" + fields + "Connection: close\r\n\r\n";
}

std::string ManyFields(size_t count) {
  std::string fields;
  // Names run X-F0, X-F1 and onward, so each field is distinct and none can be merged with
  // another.
  for (size_t i = 0; i < count; ++i) fields += fmt::format("X-F{}: v\r\n", i);
  return fields;
}

// Resident memory of `pid` in bytes.
int64_t ResidentBytes(int pid) {
  const std::string status = ReadFile(fmt::format("/proc/{}/status", pid));
  const size_t at = status.find("VmRSS:");
  if (at == std::string::npos) return -1;
  // VmRSS is given in kB, as in "VmRSS:   123456 kB". stoll skips the spaces and stops at " kB",
  // which gives 123456 * 1024 bytes. The result is -1 when the line is missing.
  return std::stoll(status.substr(at + 6)) * 1024;
}

// ZkSuite supplies Zk(). The sink must be running before the agent starts, because the
// configuration names its address.
class HttpHostileE2eTest : public testlib::ZkSuite {
 protected:
  void SetUp() override { ASSERT_TRUE(sink.Start()); }

  void StartAgent(bool remoteAdmin = false) {
    WriteFile(dir / "cfg.json",
              AgentConfig(Zk().ConnString(), port, sink.addr(), bareMetalPort, remoteAdmin));
    std::string failure;
    agent = testlib::StartAgentIn(dir, failure);
    ASSERT_TRUE(agent) << failure;
    // The bare-metal listener binds in its own task, after the start line.
    ASSERT_TRUE(WaitFor([&] { return Status(kBareMetalIp, bareMetalPort, "/host") == 200; },
                        seconds(10)));
  }

  void TearDown() override {
    if (!agent) return;
    // StopAgent returns an empty string for a clean stop. An agent that never started is skipped.
    EXPECT_EQ(testlib::StopAgent(*agent, dir), "");
  }

  int Status(const std::string& host, int listenerPort, const std::string& path) {
    const std::string line = Exchange(host, listenerPort, Get(path, ""));
    // rfind at 0 is a prefix test. The three digits at offset 9 are the status, and anything else,
    // including "closed", maps to 0.
    return line.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(line.substr(9, 3)) : 0;
  }

  // Every listener still answers.
  void ExpectAllAnswer(const std::string& after) {
    EXPECT_EQ(Status(kOwnIp, port, "/api/version"), 200) << after;
    EXPECT_EQ(Status(kLoopback, port, "/api/version"), 200) << after;
    EXPECT_EQ(Status(kBareMetalIp, bareMetalPort, "/host"), 200) << after;
  }

  std::string Log() const {
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(dir / "log")) {
      log += ReadFile(file.path().string());
    }
    return log;
  }

  testlib::SinkProcess sink;
  TempDir dir;
  int port = testlib::FreeLoopbackPort();
  int bareMetalPort = testlib::FreeLoopbackPort();
  std::unique_ptr<testlib::ChildProcess> agent;
};

TEST_F(HttpHostileE2eTest, NoRequestEndsTheAgentOnAnyListener) {
  StartAgent();
  // 65537 bytes, one past 64 KiB.
  const std::string kib64Plus1(64 * 1024 + 1, 'v');
  struct Row {
    std::string name;
    std::string request;
    bool halfClose = false;
  };
  // Names and values are each tried at 70,000 bytes, 64 KiB + 1, 1 MiB and 16 MiB. These are
  // followed by a header flood, two huge declared lengths, a huge chunk size and a binary line.
  const std::vector<Row> rows = {
      {"value of 70,000 bytes", Get("/api/version", Field("Cookie", std::string(70000, 'c')))},
      {"name of 70,000 bytes", Get("/api/version", Field(std::string(70000, 'N'), "v"))},
      {"value of 64 KiB + 1", Get("/api/version", Field("X-Big", kib64Plus1))},
      {"name of 64 KiB + 1", Get("/api/version", Field(std::string(kib64Plus1.size(), 'N'), "v"))},
      {"value of 1 MiB", Get("/api/version", Field("X-Big", std::string(1 << 20, 'v')))},
      {"name of 1 MiB", Get("/api/version", Field(std::string(1 << 20, 'N'), "v"))},
      {"value of 16 MiB", Get("/api/version", Field("X-Big", std::string(16 << 20, 'v')))},
      {"name of 16 MiB", Get("/api/version", Field(std::string(16 << 20, 'N'), "v"))},
      {"100,000 headers", Get("/api/version", ManyFields(100000))},
      {"Content-Length 10^15, one byte",
       "POST /api/update HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000000000000\r\n\r\n[", true},
      {"Content-Length 2^63-1, one byte",
       "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: 9223372036854775807\r\n\r\n{", true},
      {"chunk of 2^64-1",
       "POST /api/update HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
       "ffffffffffffffff\r\nab",
       true},
      {"binary request line", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15)},
  };
  struct Listener {
    const char* host;
    int port;
  };
  // The 13 rows are sent to each of the 3 listeners, 39 exchanges in all, each on a fresh
  // connection.
  for (const Listener listener :
       {Listener{kOwnIp, port}, Listener{kLoopback, port}, Listener{kBareMetalIp, bareMetalPort}}) {
    for (const Row& row : rows) {
      const std::string where = fmt::format("{} on {}:{}", row.name, listener.host, listener.port);
      const std::string got = Exchange(listener.host, listener.port, row.request, row.halfClose);
      // Any status line, or a close, is accepted here; the exact code is not.
      EXPECT_TRUE(got == "closed" || got.rfind("HTTP/1.1 ", 0) == 0) << where << ": " << got;
      // ASSERT stops at the first dead agent, since every later row would fail for that reason
      // alone.
      ASSERT_TRUE(agent->Running()) << where;
      // Checking all three listeners after every row ties a listener that stops answering to the
      // row that caused it.
      ExpectAllAnswer(where);
    }
  }
  // A field longer than a header field can hold is refused as too large, not cut or stored.
  EXPECT_EQ(Exchange(kLoopback, port, rows[0].request),
            "HTTP/1.1 431 Request Header Fields Too Large");
  // A 60,000-byte value is served while the 70,000-byte cookie gets 431, so the per-field bound
  // lies between the two.
  EXPECT_EQ(Exchange(kLoopback, port, Get("/api/version", Field("X-Big", std::string(60000, 'v')))),
            "HTTP/1.1 200 OK");
}

TEST_F(HttpHostileE2eTest, ABodyCutShortIsAnsweredAsUnreadable) {
  StartAgent();
  // Declares 1000 bytes but sends only 16.
  const std::string cut = "Content-Length: 1000\r\n\r\n{\"SessionId\":\"s\"";
  RawClient upload(port, kLoopback, seconds(30));
  upload.Send("POST /api/upload HTTP/1.1\r\nHost: a\r\n" + cut);
  // The half-close makes the body read hit EOF after 16 bytes, which produces the "unexpected EOF"
  // logged below.
  upload.HalfClose();
  const std::string answer = upload.ReadAll();
  EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\n{\"Message\":\"Error data\",\"RetCode\":110101}"),
            std::string::npos)
      << answer;
  // Log concatenates every file in the log directory. The line may be written after the answer, so
  // it is polled for.
  EXPECT_TRUE(WaitFor([&] { return Log().find("[http][Upload] get raw data error: unexpected EOF") !=
                                   std::string::npos; },
                      seconds(10)));
  auto stats = testlib::HttpGet(port, "/api/stats");
  ASSERT_TRUE(stats.has_value());
  // The cut-short upload is counted exactly once as a failed third-party request.
  EXPECT_EQ(json::parse(stats->body)["thirdpart"]
                ["orvex3.thirdpart.failed.req{module=agent,type=gauge,interface=Update,protocol=grpc}"],
            1);

  RawClient heartbeat(bareMetalPort, kBareMetalIp, seconds(30));
  // The same cut body on the bare-metal /heartbeat route must get the same error body and its own
  // log line.
  heartbeat.Send("POST /heartbeat HTTP/1.1\r\nHost: a\r\n" + cut);
  heartbeat.HalfClose();
  const std::string relayed = heartbeat.ReadAll();
  EXPECT_NE(relayed.find("\r\n\r\n{\"Message\":\"Error data\",\"RetCode\":110101}"),
            std::string::npos)
      << relayed;
  EXPECT_TRUE(WaitFor(
      [&] {
        return Log().find("[http][Heartbeat4MiniHost] get raw data error: unexpected EOF") !=
               std::string::npos;
      },
      seconds(10)));
}

TEST_F(HttpHostileE2eTest, RoutesThatChangeTheAgentAnswerOnLoopbackOnly) {
  StartAgent();
  for (const char* path : {"/debug/zk?addr=127.0.0.1:1", "/debug/transfer?addr=x", "/api/reload",
                           "/debug/pprof/cmdline"}) {
    // On the own address every one of these routes is refused with 403.
    EXPECT_EQ(Status(kOwnIp, port, path), 403) << path;
    // The bare-metal engine has the profiles, not the local API's routes.
    const bool profile = std::string_view(path).starts_with("/debug/pprof/");
    // On the bare-metal listener, profile paths get 403 while the others get 404 because they are
    // not routed there.
    EXPECT_EQ(Status(kBareMetalIp, bareMetalPort, path), profile ? 403 : 404) << path;
  }
  RawClient client(port, kOwnIp);
  client.Send(Get("/debug/zk?addr=127.0.0.1:1", ""));
  const std::string refused = client.ReadAll();
  EXPECT_NE(refused.find("127.0.0.1"), std::string::npos) << refused;
  EXPECT_NE(refused.find("http.remote_admin"), std::string::npos) << refused;
  // Nothing changed: the loopback listener still shows the configured address.
  auto config = testlib::HttpGet(port, "/api/config");
  ASSERT_TRUE(config.has_value());
  // The refused /debug/zk stored nothing: zk still holds the configured address.
  EXPECT_EQ(json::parse(config->body)["zk"], Zk().ConnString());

  EXPECT_EQ(Status(kLoopback, port, "/debug/zk?addr=" + Zk().ConnString()), 200);
  EXPECT_EQ(Status(kOwnIp, port, "/api/version"), 200);
  // /api/update is not among the restricted routes, so a POST is accepted on the loopback address
  // here and on the own address below.
  auto pushed = testlib::HttpCall(port, "POST", "/api/update", "[]");
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(pushed->status, 200);
  RawClient own(port, kOwnIp);
  // Content-Length 2 is exactly the size of "[]".
  own.Send("POST /api/update HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]");
  EXPECT_EQ(own.ReadAll().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(HttpHostileE2eTest, RemoteAdminOpensThemOnEveryListener) {
  StartAgent(/*remoteAdmin=*/true);
  // With remote_admin on, the change route is answered on the own address and pprof on the
  // bare-metal listener.
  EXPECT_EQ(Status(kOwnIp, port, "/debug/zk?addr=" + Zk().ConnString()), 200);
  EXPECT_EQ(Status(kLoopback, port, "/debug/zk?addr=" + Zk().ConnString()), 200);
  EXPECT_EQ(Status(kBareMetalIp, bareMetalPort, "/debug/pprof/cmdline"), 200);
}

TEST_F(HttpHostileE2eTest, BareMetalListenerHasTheOwnAddressBounds) {
  StartAgent();
  // The baseline resident memory, taken before any oversized request.
  const int64_t before = ResidentBytes(agent->pid());
  // A field of 2 << 20 bytes (2 MiB) is refused with 431 here, as it is on the own address.
  EXPECT_EQ(Exchange(kBareMetalIp, bareMetalPort,
                     Get("/host", ManyFields(1) + Field("X-Big", std::string(2 << 20, 'v')))),
            "HTTP/1.1 431 Request Header Fields Too Large");
  // 67108865 is 64 MiB + 1. The 413 comes from the declared length alone, after only one body
  // byte.
  EXPECT_EQ(Exchange(kBareMetalIp, bareMetalPort,
                     "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: 67108865\r\n\r\n{"),
            "HTTP/1.1 413 Payload Too Large");
  // A chunked body past the bound is refused while it arrives, not held.
  RawClient endless(bareMetalPort, kBareMetalIp, seconds(30));
  endless.Send("POST /upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
  // {:x} writes 1 << 20 as the chunk-size line "100000", followed by 1 MiB of data.
  const std::string chunk = fmt::format("{:x}\r\n{}\r\n", 1 << 20, std::string(1 << 20, 'x'));
  // Up to 80 chunks (80 MiB) are sent. The loop stops early once Send fails because the agent has
  // closed the connection.
  for (int i = 0; i < 80 && endless.Send(chunk); ++i) {
  }
  EXPECT_EQ(endless.ReadAll().rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u);
  // Growth must stay under 32 MiB even though up to 80 MiB was offered.
  EXPECT_LT(ResidentBytes(agent->pid()) - before, int64_t{32} << 20);
  ExpectAllAnswer("after the bare-metal bounds");
}

TEST_F(HttpHostileE2eTest, LargeBodiesLeaveNoMemoryBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators hold freed memory in quarantines and caches of their own and
  // ignore the C library's trimming, which is what this test measures.
  GTEST_SKIP() << "memory given back is the C library allocator's; not under a sanitizer";
#endif
  StartAgent();
  // About 30 MB: 300,000 values.
  std::string body = "[";
  // Endpoints repeat every 1000 values (host-000000 to host-000999), while each value is unique.
  for (int i = 0; i < 300000; ++i) {
    body += fmt::format(
        R"({}{{"Metric":"app.load.value","Endpoint":"host-{:06}","Tags":"k=v","Value":{},"Timestamp":1700000000,"MetricType":"GAUGE","Frequency":60}})",
        i == 0 ? "" : ",", i % 1000, i);
  }
  body += "]";
  // 30u << 20 is 31,457,280 bytes, so the body must pass 30 MiB.
  ASSERT_GT(body.size(), 30u << 20);
  const int64_t before = ResidentBytes(agent->pid());
  int64_t peak = before;
  // Ten posts are made, and the peak is read after each. An answer is required but its status is
  // not checked.
  for (int i = 0; i < 10; ++i) {
    // The receiver refuses a message this large, as a transfer server with gRPC's default
    // bound would: what counts here is the agent's memory.
    auto answer = testlib::HttpCall(port, "POST", "/api/update", body, seconds(120));
    ASSERT_TRUE(answer.has_value()) << i;
    peak = std::max(peak, ResidentBytes(agent->pid()));
  }
  // Memory goes back once an answer is written: give the last one a moment.
  int64_t after = 0;
  // Polls for up to 10 seconds with after keeping the last reading. The wait's result is ignored,
  // and the EXPECT below decides.
  WaitFor(
      [&] {
        after = ResidentBytes(agent->pid());
        return after - before < (int64_t{64} << 20);
      },
      seconds(10));
  std::cout << "resident memory before " << (before >> 20) << " MiB, highest seen " << (peak >> 20)
            << " MiB, after " << (after >> 20) << " MiB\n";
  // On failure the heap profile from /debug/pprof/heap is attached, or an empty body if that
  // request gets no answer.
  EXPECT_LT(after - before, int64_t{64} << 20)
      << testlib::HttpGet(port, "/debug/pprof/heap").value_or(testlib::HttpAnswer{}).body;
}

}  // namespace
}  // namespace agent
