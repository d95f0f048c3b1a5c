// The real agent under a service manager's notify socket: "READY=1" once the start line is
// written, "STOPPING=1" after a stop signal, and nothing else in between. Without the socket the
// agent runs as before (the other binary tests).
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "testlib/agent_binary.h"
#include "testlib/process.h"
#include "testlib/zk_server.h"

namespace {

using agent::testlib::ChildProcess;
using agent::testlib::ReadFile;
using agent::testlib::TempDir;
using agent::testlib::WaitFor;
using agent::testlib::WriteFile;

using agent::testlib::kAgent;

// A datagram socket bound at a path, standing in for the service manager's notify socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  // The next message, or "" when none comes within `timeout`.
  std::string Receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return "";
    char buf[512];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(AgentNotifyTest, ReadyAfterTheStartLineAndStoppingAtAStop) {
  agent::testlib::ZkServer zk;
  ASSERT_TRUE(zk.Start());
  TempDir dir;
  NotifySocket notify(dir / "notify");
  ASSERT_TRUE(notify.bound());
  WriteFile(dir / "cfg.json", R"({"ip": "10.0.0.5", "zk": ")" + zk.ConnString() + R"(",
    "log": {"logdir": "log"}, "transfer": {"enabled": false},
    "resend": {"datadir": "spool", "datadirgray": "spoolgray"}})");
  ChildProcess agent({kAgent, "-c", dir / "cfg.json"}, dir.path(), dir / "out", dir / "err",
                     {"NOTIFY_SOCKET=" + (dir / "notify")});

  EXPECT_EQ(notify.Receive(std::chrono::seconds(30)), "READY=1") << ReadFile(dir / "err");
  EXPECT_NE(ReadFile(dir / "out").find("[main] start agent success\n"), std::string::npos);
  EXPECT_EQ(notify.Receive(std::chrono::milliseconds(500)), "");

  agent.Signal(SIGTERM);
  EXPECT_EQ(notify.Receive(std::chrono::seconds(10)), "STOPPING=1");
  const auto status = agent.Wait(std::chrono::seconds(15));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
