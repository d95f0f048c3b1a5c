// Tests of the agent binary itself: command line, start, fatal.log, log file, stop by signal.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <thread>

#include "testlib/agent_binary.h"
#include "testlib/closed_port.h"
#include "testlib/process.h"
#include "testlib/zk_server.h"

namespace agent {
namespace {

using testlib::ChildProcess;
using testlib::ReadFile;

using testlib::TempDir;
using testlib::WaitFor;
using testlib::WriteFile;

using testlib::kAgent;

// Package options come in through extraPackage, so a test can put in a bad value. zk is empty
// unless a test passes a ZooKeeper address, and both HTTP and transfer are set to disabled.
std::string MinimalConfig(const std::string& extraPackage = "\"queuelen\": 100",
                          const std::string& zk = "") {
  return fmt::format(R"({{
  "ip": "10.0.0.5",
  "zk": "{}",
  "log": {{"logdir": "log", "loglevel": "DEBUG"}},
  "transfer": {{"enabled": false, "interval": 60, "timeout": 5}},
  "interval": {{"cpu": 10, "mem": 10, "load": 10, "diskio": 10, "net": 10, "agent": 10}},
  "http": {{"enabled": false, "listen_port": 0}},
  "package": {{"size": 100, "frequency": 5, {}}},
  "resend": {{"enabled": false, "datadir": "spool", "datadirgray": "spoolgray"}}
}})", zk, extraPackage);
}

// Gives the local date as YYYYMMDD, the stamp the agent puts in its log file names just before the
// index.
std::string TodayStamp() {
  std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return fmt::format("{}{:02d}{:02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

TEST(AgentBinaryTest, VersionNeedsNoConfiguration) {
  TempDir dir;
  // -v is run with no configuration file in the working directory and must still print the version
  // and exit with 0.
  auto r = testlib::Run({kAgent, "-v"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "2.4.0\n");
}

TEST(AgentBinaryTest, HelpAndCommandLineErrors) {
  TempDir dir;
  auto help = testlib::Run({kAgent, "-h"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("configuration file, json format"), std::string::npos);
  // Each bad form must exit with status 2 and print usage text containing the show version
  // description on standard error.
  for (const char* bad : {"-x", "-c", "--v=maybe"}) {
    auto r = testlib::Run({kAgent, bad}, dir.path());
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("show version"), std::string::npos) << bad;
  }
}

TEST(AgentBinaryTest, MissingConfigurationIsFatal) {
  TempDir dir;
  const std::string path = dir / "none.json";
  // The path names a file that does not exist, so the run exits with 1 and reports the config
  // error on standard error.
  auto r = testlib::Run({kAgent, "-c", path}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[ERROR][config][LoadConfig] config file: " + path +
                       " is not existent. maybe you need `mv cfg.example.json cfg.json`"),
            std::string::npos)
      << r.err;
  // The line before it names the example an operator can copy.
  EXPECT_NE(r.err.find("an example configuration is /usr/share/doc/agent/cfg.example.json"),
            std::string::npos)
      << r.err;
}

TEST(AgentBinaryTest, FractionalQueueLengthIsAParseError) {
  TempDir dir;
  const std::string path = dir / "cfg.json";
  // queuelen must be an integer. A value of 10.5 makes parsing of the whole file fail, with status
  // 1.
  WriteFile(path, MinimalConfig("\"queuelen\": 10.5"));
  auto r = testlib::Run({kAgent, "-c", path}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[ERROR][config][LoadConfig] parse config file: " + path + " fail:"),
            std::string::npos)
      << r.err;
}

TEST(AgentBinaryTest, ShortPushBodyIsRefused) {
  TempDir dir;
  WriteFile(dir / "cfg.json", MinimalConfig());
  // A 31-byte body given to -u -d is refused with status 1, and the body is echoed on standard
  // output.
  const std::string body(31, 'b');
  auto r = testlib::Run({kAgent, "-c", dir / "cfg.json", "-u", "-d", body}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "invalid input " + body + "\n");
}

// A one-shot HTTP server on loopback answering every request with `status` and `reply`.
class OneShotHttpServer {
 public:
  OneShotHttpServer(int status, std::string reply) {
    // SOCK_CLOEXEC keeps the listening socket out of the agent process that the test spawns.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left at zero, so bind picks a free loopback port and getsockname reads back
    // which one.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 1);
    // The thread serves at most one connection. If accept fails, for example after the listener is
    // shut down, the thread returns and request_ stays empty.
    thread_ = std::thread([this, status, reply] {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string received;
      char buf[4096];
      // Read until the declared body has arrived.
      while (true) {
        ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        received.append(buf, n);
        // Reading stops once the header end and the declared body have both arrived. 16 is the
        // length of the "Content-Length: " prefix, and stoul stops at the \r after the digits. For
        // example, a header ending at offset 100 with length 40 needs 144 bytes. Without that
        // header, reading goes on until the client closes.
        size_t head = received.find("\r\n\r\n");
        size_t cl = received.find("Content-Length: ");
        if (head != std::string::npos && cl != std::string::npos &&
            received.size() >= head + 4 + std::stoul(received.substr(cl + 16))) {
          break;
        }
      }
      // request_ is written only by this thread and read only after join, which orders the write
      // before the read.
      request_ = received;
      // Connection: close and a matching Content-Length let the client read the whole reply and
      // finish.
      std::string response = fmt::format(
          "HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
          reply.size(), reply);
      ::write(client, response.data(), response.size());
      ::close(client);
    });
  }
  // Shutting the listener down first wakes a thread still blocked in accept, so the join cannot
  // hang when no client came.
  ~OneShotHttpServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // The request received (empty when none came). Call once the client is done: it stops
  // accepting and waits for the server thread.
  const std::string& request() {
    ::shutdown(fd_, SHUT_RDWR);
    // Later calls find the thread already joined and return the same string.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

TEST(AgentBinaryTest, PushPostsTheBodyAndReportsTheAnswer) {
  const std::string body = R"({"metric":"a.b","value":1,"tags":"x=y"})";
  for (auto [status, reply, wantStatus, wantOut] :
       {std::tuple{200, std::string("ok"), 0, std::string("success\n")},
        std::tuple{400, std::string("bad value"), 1, std::string("error: bad value\n")}}) {
    TempDir dir;
    OneShotHttpServer server(status, reply);
    // Only the http section is given. The push goes to its listen_port, which here is the one-shot
    // server's port.
    WriteFile(dir / "cfg.json",
              fmt::format(R"({{"http": {{"enabled": false, "listen_port": {}}}}})", server.port()));
    auto r = testlib::Run({kAgent, "-c", dir / "cfg.json", "-u", "-d", body}, dir.path());
    EXPECT_EQ(r.status, wantStatus);
    EXPECT_EQ(r.out, wantOut);
    // request() joins the server thread, so these checks see the complete request.
    EXPECT_NE(server.request().find("POST /api/update "), std::string::npos);
    EXPECT_NE(server.request().find("Content-Type: application/json"), std::string::npos);
    EXPECT_NE(server.request().find(body), std::string::npos);
  }
}

// A full run against a real ZooKeeper: the start line on stdout, today's index-0 log file and a
// fatal.log starting with the start time, then SIGTERM.
TEST(AgentBinaryTest, StartsWritesItsFilesAndStopsOnSigterm) {
  testlib::ZkServer zk;
  ASSERT_TRUE(zk.Start());
  TempDir dir;
  WriteFile(dir / "cfg.json", MinimalConfig("\"queuelen\": 100", zk.ConnString()));
  ChildProcess agent({kAgent, "-c", dir / "cfg.json"}, dir.path(), dir / "out", dir / "err");
  // Waits up to 30 s for the start. On failure, standard error is printed with the message.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "out").find("[main] start agent success\n") !=
                                   std::string::npos; },
                      std::chrono::seconds(30)))
      << ReadFile(dir / "err");
  const std::string logFile = dir / ("log/kelvane_" + TodayStamp() + "0.log");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(logFile); }, std::chrono::seconds(5)));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "log/fatal.log").find("agent start time: ") == 0; },
                      std::chrono::seconds(5)));

  // After SIGTERM the process must exit with 0 within 15 s. Standard error must have the stop
  // lines and no sanitizer report, and the log file must have both the start and stop lines.
  agent.Signal(SIGTERM);
  auto status = agent.Wait(std::chrono::seconds(15));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  const std::string err = ReadFile(dir / "err");
  EXPECT_NE(err.find("[main] stop begin.Signal: terminated"), std::string::npos) << err;
  EXPECT_NE(err.find("[main] stopping agent ok"), std::string::npos) << err;
  EXPECT_EQ(testlib::SanitizerReport(err), "");
  const std::string log = ReadFile(logFile);
  EXPECT_NE(log.find("[INFO][main] start agent success"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO][main] stop agent.Signal: terminated"), std::string::npos) << log;
}

// The agent's standard error once it ended, after a stop signal: status 0 within 5 seconds and
// the stop lines for `description`.
void ExpectStoppedCleanly(ChildProcess& agent, const std::string& errPath,
                          const std::string& description, bool closingLine = true) {
  // A nullopt means the process is still running 5 s after the signal. That fails the test and
  // prints standard error.
  auto status = agent.Wait(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value()) << "still running 5 s after the signal\n" << ReadFile(errPath);
  EXPECT_EQ(*status, 0);
  const std::string err = ReadFile(errPath);
  EXPECT_NE(err.find("[main] stop begin.Signal: " + description + "\n"), std::string::npos) << err;
  // Callers pass false where the closing line is not checked, as for the test mode.
  if (closingLine) {
    EXPECT_NE(err.find("[main] stopping agent ok"), std::string::npos) << err;
  }
  EXPECT_EQ(testlib::SanitizerReport(err), "");
}

// ZooKeeper unreachable: the start waits for a session in the name service, and a stop signal
// ends the agent there like at any other moment (SIGHUP included).
TEST(AgentBinaryTest, StopSignalEndsAStartWaitingForZooKeeper) {
  for (auto [signal, description] : {std::pair{SIGTERM, "terminated"}, std::pair{SIGHUP, "hangup"}}) {
    SCOPED_TRACE(description);
    TempDir dir;
    // ClosedPort gives a ZooKeeper address that nothing answers, so the start keeps waiting for a
    // session.
    const testlib::ClosedPort closed;
    WriteFile(dir / "cfg.json", MinimalConfig("\"queuelen\": 100", closed.ConnString()));
    ChildProcess agent({kAgent, "-c", dir / "cfg.json"}, dir.path(), dir / "out", dir / "err");
    // After two seconds the agent must still be running, meaning it is held in the start rather
    // than having exited.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(agent.Running()) << ReadFile(dir / "err");
    agent.Signal(signal);
    ExpectStoppedCleanly(agent, dir / "err", description);
    // The start never completed, yet the day's log file still holds the stop line.
    EXPECT_EQ(ReadFile(dir / "out").find("[main] start agent success"), std::string::npos);
    const std::string log = ReadFile(dir / ("log/kelvane_" + TodayStamp() + "0.log"));
    EXPECT_NE(log.find(std::string("[INFO][main] stop agent.Signal: ") + description), std::string::npos)
        << log;
  }
}

// Own address being resolved: the name service gets its session from the second ZooKeeper entry,
// the address resolution fails on the first one and pauses 6 s between attempts; a stop signal
// ends it quietly (no fatal line, status 0).
TEST(AgentBinaryTest, StopSignalEndsTheOwnAddressResolution) {
  testlib::ZkServer zk;
  ASSERT_TRUE(zk.Start());
  TempDir dir;
  const testlib::ClosedPort closed;
  // The unreachable entry comes first in the list and the real server second.
  std::string config =
      MinimalConfig("\"queuelen\": 100", closed.ConnString() + "," + zk.ConnString());
  const std::string configuredIp = "\"ip\": \"10.0.0.5\"";
  // Empties the configured ip so the agent has to resolve its own address. This relies on
  // MinimalConfig containing exactly that text.
  config.replace(config.find(configuredIp), configuredIp.size(), "\"ip\": \"\"");
  WriteFile(dir / "cfg.json", config);
  ChildProcess agent({kAgent, "-c", dir / "cfg.json"}, dir.path(), dir / "out", dir / "err");
  // "dial count: 0" on standard error marks the first resolution attempt, and the signal is sent
  // only after it has been logged.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "err").find("dial count: 0") != std::string::npos; },
                      std::chrono::seconds(30)))
      << ReadFile(dir / "err");
  agent.Signal(SIGTERM);
  ExpectStoppedCleanly(agent, dir / "err", "terminated");
  const std::string err = ReadFile(dir / "err");
  // The give-up message must be absent, because the signal ended the resolution, not running out
  // of attempts.
  EXPECT_EQ(err.find("get local addr failed from all zk"), std::string::npos) << err;
}

// The one-shot check of the host ends on a stop signal too (it has nothing to spool).
TEST(AgentBinaryTest, StopSignalEndsTheTestMode) {
  TempDir dir;
  WriteFile(dir / "cfg.json", MinimalConfig());
  ChildProcess agent({kAgent, "-c", dir / "cfg.json", "-test"}, dir.path(), dir / "out",
                     dir / "err");
  // The log file appears when the mode starts sampling, at least a second before it is done.
  const std::string logFile = dir / ("log/kelvane_" + TodayStamp() + "0.log");
  // Waiting for the log file makes SIGINT arrive while sampling runs, not before the mode has
  // started.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(logFile); }, std::chrono::seconds(30)))
      << ReadFile(dir / "err");
  // SIGINT is reported as interrupt, and no closing stop line is expected for this mode.
  agent.Signal(SIGINT);
  ExpectStoppedCleanly(agent, dir / "err", "interrupt", false);
}

}  // namespace
}  // namespace agent
