// The listener over real loopback sockets: keep-alive, limits, time-outs, the connection cap
// and the stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "common/clock.h"
#include "http/listener.h"
#include "testlib/http_client.h"
#include "testlib/process.h"

namespace agent::http {
namespace {

// A raw client socket to 127.0.0.1:port with a receive time-out, for what an HTTP client
// library would not send.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  void Send(const std::string& data) const {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  // Reads until the peer closes (or 10 s pass without data).
  std::string ReadAll() const {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // True when data (or the peer's close) arrives within `wait`.
  bool Readable(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  // Reads until `marker` has arrived (or the peer closes).
  std::string ReadUntil(const std::string& marker) const {
    std::string out;
    char buf[4096];
    while (out.find(marker) == std::string::npos) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class ListenerTest : public ::testing::Test {
 protected:
  ListenerTest() : router(report) {
    router.Handle("GET", "/echo", [](const Request& r) { return Text(r.Query("v")); });
    router.Handle("POST", "/size", [](const Request& r) {
      return Text(std::to_string(r.body.size()));
    });
    router.Handle("GET", "/wait", [this](const Request& r) {
      waiting = true;
      common::RealClock().SleepFor(r.stop, std::chrono::seconds(60));
      return Text(r.stop.stop_requested() ? "stopped" : "slept");
    });
  }
  ~ListenerTest() override { Stop(); }

  void Start(Limits limits) {
    listener = std::make_unique<Listener>(router, limits);
    ASSERT_TRUE(listener->Listen("127.0.0.1", 0).ok());
    port = listener->Port();
    serving = std::thread([this] { served = listener->Serve(stopper.get_token()); });
  }
  void Stop() {
    stopper.request_stop();
    if (serving.joinable()) serving.join();
  }

  std::ostringstream report;
  Router router;
  std::unique_ptr<Listener> listener;
  int port = 0;
  std::stop_source stopper;
  std::thread serving;
  common::Status served = common::Failure("not served");
  std::atomic<bool> waiting{false};
};

TEST_F(ListenerTest, AnswersSeveralRequestsOnOneKeptAliveConnection) {
  Start(LoopbackLimits());
  RawClient client(port);
  ASSERT_TRUE(client.connected());
  client.Send("GET /echo?v=one HTTP/1.1\r\nHost: x\r\n\r\nGET /echo?v=two HTTP/1.1\r\nHost: x\r\n"
              "Connection: close\r\n\r\n");
  const std::string answers = client.ReadAll();
  EXPECT_NE(answers.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answers;
  EXPECT_NE(answers.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  const size_t one = answers.find("\r\n\r\none");
  const size_t two = answers.find("\r\n\r\ntwo");
  EXPECT_NE(one, std::string::npos) << answers;
  EXPECT_NE(two, std::string::npos) << answers;
  EXPECT_LT(one, two);
}

TEST_F(ListenerTest, BodiesAndExpectContinue) {
  Start(LoopbackLimits());
  const std::string big(3 << 20, 'x');
  auto answer = testlib::HttpCall(port, "POST", "/size", big);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, std::to_string(big.size()));

  RawClient client(port);
  client.Send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n"
              "Connection: close\r\n\r\n");
  EXPECT_NE(client.ReadUntil("\r\n\r\n").find("HTTP/1.1 100 Continue"), std::string::npos);
  client.Send("hello");
  EXPECT_NE(client.ReadAll().find("\r\n\r\n5"), std::string::npos);
}

TEST_F(ListenerTest, OwnAddressLimitsRefuseHugeHeadersAndBodies) {
  Start(OwnAddressLimits());
  {
    RawClient client(port);
    client.Send("GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'a') +
                "\r\n\r\n");
    EXPECT_EQ(client.ReadAll().rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u);
  }
  {
    RawClient client(port);
    client.Send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                std::to_string(uint64_t{1} << 40) + "\r\n\r\n");
    EXPECT_EQ(client.ReadAll().rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u);
  }
  {
    RawClient client(port);
    client.Send("NOT HTTP AT ALL\r\n\r\n");
    EXPECT_EQ(client.ReadAll().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  }
  // The listener goes on serving.
  auto answer = testlib::HttpGet(port, "/echo?v=still");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "still");
}

TEST_F(ListenerTest, RequestTimeOutClosesAnIdleConnection) {
  Limits limits = LoopbackLimits();
  limits.requestTimeout = std::chrono::seconds(1);
  Start(limits);
  RawClient client(port);
  client.Send("GET /echo HTTP/1.1\r\n");  // never finished
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.ReadAll(), "");  // closed without an answer
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(ListenerTest, IdleTimeOutClosesAKeptAliveConnectionButNotASlowFirstRequest) {
  Limits limits = LoopbackLimits();
  limits.idleTimeout = std::chrono::seconds(1);
  Start(limits);
  RawClient client(port);
  // The first request may take longer than the idle time to arrive.
  client.Send("GET /echo?v=a HTTP/1.1\r\n");
  EXPECT_FALSE(client.Readable(std::chrono::milliseconds(1500)));
  client.Send("Host: x\r\n\r\n");
  EXPECT_NE(client.ReadUntil("\r\n\r\na").find("200 OK"), std::string::npos);
  // Then the kept-alive connection waits for its next request for the idle time only.
  EXPECT_EQ(client.ReadAll(), "");
}

TEST_F(ListenerTest, ConnectionCapMakesFurtherClientsWait) {
  Limits limits = LoopbackLimits();
  limits.maxConnections = 1;
  Start(limits);
  RawClient first(port);
  first.Send("GET /echo?v=a HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(first.ReadUntil("\r\n\r\na").find("200 OK"), std::string::npos);
  // The first connection is kept alive and holds the only slot: the second one waits in the
  // backlog, unanswered.
  RawClient second(port);
  second.Send("GET /echo?v=b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(second.Readable(std::chrono::milliseconds(300)));
  // Once the first one ends, the second is served.
  first.Send("GET /echo?v=c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(first.ReadAll().find("\r\n\r\nc"), std::string::npos);
  EXPECT_NE(second.ReadAll().find("\r\n\r\nb"), std::string::npos);
}

TEST_F(ListenerTest, StopEndsIdleConnectionsAndWaitingHandlers) {
  Start(LoopbackLimits());
  RawClient idle(port);
  RawClient busy(port);
  busy.Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(testlib::WaitFor([&] { return waiting.load(); }, std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(served.ok()) << served.message();
  EXPECT_NE(busy.ReadAll().find("\r\n\r\nstopped"), std::string::npos);
  EXPECT_EQ(idle.ReadAll(), "");
}

TEST(ListenerBindTest, SecondListenerOnTheSameAddressFails) {
  std::ostringstream report;
  Router router(report);
  Listener first(router, LoopbackLimits());
  ASSERT_TRUE(first.Listen("127.0.0.1", 0).ok());
  Listener second(router, LoopbackLimits());
  const common::Status s = second.Listen("127.0.0.1", first.Port());
  EXPECT_EQ(s.message(), "listen tcp 127.0.0.1:" + std::to_string(first.Port()) +
                             ": bind: Address already in use");
  Listener bad(router, LoopbackLimits());
  EXPECT_EQ(bad.Listen("not-an-address", 80).message(),
            "listen tcp not-an-address:80: invalid address");
}

}  // namespace
}  // namespace agent::http
