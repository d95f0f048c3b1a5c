/*
 * Tests CheckAddr and AgentAddrResolution against LoopbackServer, a one-thread HTTP listener on a
 * kernel-chosen loopback port that records what it reads. Any HTTP answer, even a 404, counts as
 * reachable. A closed port, a server that stays silent past the timeout, or a malformed URL does
 * not. AgentAddrResolution reports 0 when the address is reachable and 1 otherwise, and sets the
 * matching gauge.
 */
#include "funcs/check_addr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "collector_values.h"
#include "common/task_list.h"
#include "funcs/gauges.h"
#include "testlib/closed_port.h"

namespace agent::funcs {
namespace {

// A listener on 127.0.0.1 that answers each connection with `answer` after reading the request
// (or, with an empty answer, holds it open without a word until the server goes).
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address has port 0, so bind takes a free port, which getsockname then reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      common::NameThisThread("test-http");
      for (;;) {
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        char buf[4096];
        // There is one read per connection, so a request longer than 4096 bytes, or one split
        // across packets, is only partly recorded.
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n > 0) requests_ += std::string(buf, static_cast<size_t>(n));
        if (!answer_.empty()) {
          static_cast<void>(::write(conn, answer_.data(), answer_.size()));
          ::close(conn);
        } else {
          // Keeping the socket open and unanswered makes the client wait out its own timeout
          // instead of seeing the connection close.
          held_.push_back(conn);
        }
      }
    });
  }
  // The thread is joined before the listening socket and the held connections are closed, since
  // the thread uses both.
  ~LoopbackServer() {
    stop();
    ::close(fd_);
    for (int c : held_) ::close(c);
  }
  // Stops accepting, joins the server thread and returns every request it read.
  std::string StopAndTakeRequests() {
    stop();
    return requests_;
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
 private:
  void stop() {
    if (!thread_.joinable()) return;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
  }

  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string requests_;   // written by the server thread, read after it is joined
  std::vector<int> held_;  // likewise
};

TEST(CheckAddr, AnyHttpStatusIsReachable) {
  auto server = std::make_unique<LoopbackServer>(
      "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
  EXPECT_TRUE(CheckAddr(server->Url("/agent/pkg.tar.gz?v=2")));
  ExpectValues(AgentAddrResolution(server->Url("/x")), {{"sys.host.agent.addr.resolution", 0}});
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().agentAddressResolution), 0);
}

TEST(CheckAddr, UnreachableSilentOrMalformedIsNotReachable) {
  testlib::ClosedPort closed;
  EXPECT_FALSE(CheckAddr("http://" + closed.ConnString() + "/"));
  {
    LoopbackServer silent("");
    const auto start = std::chrono::steady_clock::now();
    // With a 300 ms limit, the client must give up on the silent server well within three seconds.
    EXPECT_FALSE(CheckAddr(silent.Url("/"), std::chrono::milliseconds(300)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  // The cases are a missing scheme, a wrong scheme, no host, an empty host, a port past 65535 and
  // a non-digit port.
  for (const char* url : {"", "127.0.0.1:80/", "ftp://127.0.0.1/", "http://", "http://:80/",
                          "http://127.0.0.1:99999/", "http://127.0.0.1:8o/"}) {
    EXPECT_FALSE(CheckAddr(url)) << url;
  }
  ExpectValues(AgentAddrResolution(""), {{"sys.host.agent.addr.resolution", 1}});
  ExpectValues(AgentAddrResolution("http://" + closed.ConnString()),
               {{"sys.host.agent.addr.resolution", 1}});
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().agentAddressResolution), 1);
}

TEST(CheckAddr, SendsAGetForThePathToTheNamedHost) {
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  const std::string url = server.Url("/dl/agent?x=1#frag");
  EXPECT_TRUE(CheckAddr(url));
  const std::string requests = server.StopAndTakeRequests();
  // The fragment is dropped and the query kept in the request line.
  EXPECT_TRUE(requests.starts_with("GET /dl/agent?x=1 HTTP/1.1\r\n")) << requests;
  EXPECT_NE(requests.find("Host: 127.0.0.1:"), std::string::npos) << requests;
}

}  // namespace
}  // namespace agent::funcs
