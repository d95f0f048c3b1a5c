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
#include "http/request_parser.h"
#include "testlib/http_client.h"
#include "testlib/process.h"
#include "testlib/raw_client.h"

namespace agent::http {
namespace {

using testlib::RawClient;

// The router gets four handlers before a test starts the listener: an echo of the v query, a
// body-size reply with any cut reason, a handler that throws, and one that sleeps up to 60 seconds
// on the request's stop token. The destructor stops serving so a failing test never leaves the
// thread running.
class ListenerTest : public ::testing::Test {
 protected:
  ListenerTest() : router(report, common::RealClock()) {
    router.Handle("GET", "/echo", [](const Request& r) { return Text(r.Query("v")); });
    router.Handle("POST", "/size", [](const Request& r) {
      // bodyError is set when the body ended early, and the reply then adds the reason, e.g. "1
      // cut: unexpected EOF".
      return Text(std::to_string(r.body.size()) + (r.bodyError ? " cut: " + *r.bodyError : ""));
    });
    // Throws an int rather than an exception object; the listener still answers 500, as a later
    // test checks.
    router.Handle("GET", "/throw", [](const Request&) -> Response { throw 42; });
    router.Handle("GET", "/wait", [this](const Request& r) {
      // Lets the test know the handler is running before it calls Stop.
      waiting = true;
      common::RealClock().SleepFor(r.stop, std::chrono::seconds(60));
      return Text(r.stop.stop_requested() ? "stopped" : "slept");
    });
  }
  ~ListenerTest() override { Stop(); }

  // Port 0 lets the system choose a free port, which is read back through Port(). Serve runs on
  // its own thread until stopper fires, and its status is stored in served.
  void Start(Limits limits) {
    listener = std::make_unique<Listener>(router, limits, common::RealClock());
    ASSERT_TRUE(listener->Listen("127.0.0.1", 0).ok());
    port = listener->Port();
    serving = std::thread([this] { served = listener->Serve(stopper.get_token()); });
  }
  // Called by tests and again by the destructor; the joinable check makes the second call
  // harmless.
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
  // Starts as a failure so a test can tell that Serve really returned ok.
  common::Status served = common::Failure("not served");
  // Atomic because the serving side sets it while the test thread polls it.
  std::atomic<bool> waiting{false};
};

// Two pipelined requests arrive in one send and are answered in order on the same connection;
// Connection: close on the second lets ReadAll reach the end.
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
  // A 3 MiB body (3 << 20 bytes) is accepted and answered with its exact length.
  const std::string big(3 << 20, 'x');
  auto answer = testlib::HttpCall(port, "POST", "/size", big);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, std::to_string(big.size()));

  RawClient client(port);
  // With Expect: 100-continue the listener sends the interim 100 Continue before the client sends
  // the body; the final answer is the body length, 5.
  client.Send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n"
              "Connection: close\r\n\r\n");
  EXPECT_NE(client.ReadUntil("\r\n\r\n").find("HTTP/1.1 100 Continue"), std::string::npos);
  client.Send("hello");
  EXPECT_NE(client.ReadAll().find("\r\n\r\n5"), std::string::npos);
}

// OwnAddressLimits(false) bounds heads and bodies: a 2 MiB header gets 431, a declared 2^40-byte
// body gets 413 before any body arrives, and garbage gets 400, after which the listener still
// serves.
TEST_F(ListenerTest, OwnAddressLimitsRefuseHugeHeadersAndBodies) {
  Start(OwnAddressLimits(false));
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

// A header field larger than kMaxFieldBytes, in its name or its value, gets 431, while exactly
// kMaxFieldBytes passes. A huge Content-Length or chunk size is not allocated up front: the peer
// half-closes after a byte or two and the handler sees what arrived.
TEST_F(ListenerTest, OutsizedFieldsAndDeclaredLengthsNeitherThrowNorAllocate) {
  Start(LoopbackLimits());
  const auto exchange = [this](const std::string& request, bool halfClose) {
    RawClient client(port);
    client.Send(request);
    if (halfClose) client.HalfClose();
    return client.ReadAll();
  };
  const auto get = [](const std::string& field) {
    return "GET /echo?v=ok HTTP/1.1\r\nHost: x\r\n" + field + "\r\nConnection: close\r\n\r\n";
  };
  struct Row {
    std::string request;
    bool halfClose;
    std::string answerStart;  // the status line, or the body after the head
  };
  const Row rows[] = {
      {get("Cookie: " + std::string(70000, 'c')), false,
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {get(std::string(70000, 'N') + ": v"), false,
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {get("X-Big: " + std::string(kMaxFieldBytes + 1, 'v')), false,
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {get("X-Big: " + std::string(kMaxFieldBytes, 'v')), false, "HTTP/1.1 200 OK\r\n"},
      // The declared length is no allocation: one byte arrives, the peer ends its side.
      {"POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000000000\r\n\r\n[", true,
       "HTTP/1.1 200 OK\r\n"},
      {"POST /size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "ffffffffffffffff\r\nab",
       true, "HTTP/1.1 200 OK\r\n"},
      {"GET /throw HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false,
       "HTTP/1.1 500 Internal Server Error\r\n"},
  };
  for (const Row& row : rows) {
    const std::string answer = exchange(row.request, row.halfClose);
    EXPECT_EQ(answer.rfind(row.answerStart, 0), 0u) << row.request.substr(0, 60) << ": " << answer;
  }
  // The handler received 1 and 2 bytes respectively, with the EOF reason attached.
  EXPECT_NE(exchange(rows[4].request, true).find("\r\n\r\n1 cut: unexpected EOF"),
            std::string::npos);
  EXPECT_NE(exchange(rows[5].request, true).find("\r\n\r\n2 cut: unexpected EOF"),
            std::string::npos);
  auto answer = testlib::HttpGet(port, "/echo?v=still");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "still");
}

// Under OwnAddressLimits(false), /debug/zk is refused with 403 and an explanation even though a
// handler is registered; other routes are unaffected.
TEST_F(ListenerTest, RoutesThatChangeTheAgentAnswerWhereTheListenerAllowsThem) {
  router.Handle("GET", "/debug/zk", [](const Request&) { return Text("set"); });
  Start(OwnAddressLimits(false));
  auto refused = testlib::HttpGet(port, "/debug/zk?addr=x");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body,
            "/debug/zk answers on 127.0.0.1 only; set http.remote_admin to true to allow it on "
            "this address");
  auto other = testlib::HttpGet(port, "/echo?v=read");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->body, "read");
}

// A request line that is never finished is dropped without an answer after requestTimeout (1 s);
// the 8-second bound only guards against a hang.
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

// idleTimeout applies between requests on a kept-alive connection, not while the first request is
// still arriving, so 1.5 s of silence in mid-request does not close it.
TEST_F(ListenerTest, IdleTimeOutClosesAKeptAliveConnectionButNotASlowFirstRequest) {
  Limits limits = LoopbackLimits();
  limits.idleTimeout = std::chrono::seconds(1);
  Start(limits);
  RawClient client(port);
  // The first request may take longer than the idle time to arrive.
  client.Send("GET /echo?v=a HTTP/1.1\r\n");
  // No answer yet, because the request is still incomplete.
  EXPECT_FALSE(client.Readable(std::chrono::milliseconds(1500)));
  client.Send("Host: x\r\n\r\n");
  EXPECT_NE(client.ReadUntil("\r\n\r\na").find("200 OK"), std::string::npos);
  // Then the kept-alive connection waits for its next request for the idle time only.
  EXPECT_EQ(client.ReadAll(), "");
}

// With maxConnections 1, the second client is accepted into the kernel backlog but not served
// until the first connection ends.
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

// Stop must close an idle connection with no data and wake a handler sleeping on the request's
// stop token, which answers "stopped". Serve must return ok within 5 seconds.
TEST_F(ListenerTest, StopEndsIdleConnectionsAndWaitingHandlers) {
  Start(LoopbackLimits());
  RawClient idle(port);
  RawClient busy(port);
  busy.Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  // Stopping only after the handler runs makes sure the request reached it.
  ASSERT_TRUE(testlib::WaitFor([&] { return waiting.load(); }, std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(served.ok()) << served.message();
  EXPECT_NE(busy.ReadAll().find("\r\n\r\nstopped"), std::string::npos);
  EXPECT_EQ(idle.ReadAll(), "");
}

// Binding a second listener to a port in use fails with "listen tcp host:port: bind: ..."; an
// unparsable host fails with "invalid address".
TEST(ListenerBindTest, SecondListenerOnTheSameAddressFails) {
  std::ostringstream report;
  Router router(report, common::RealClock());
  Listener first(router, LoopbackLimits(), common::RealClock());
  ASSERT_TRUE(first.Listen("127.0.0.1", 0).ok());
  Listener second(router, LoopbackLimits(), common::RealClock());
  const common::Status s = second.Listen("127.0.0.1", first.Port());
  EXPECT_EQ(s.message(), "listen tcp 127.0.0.1:" + std::to_string(first.Port()) +
                             ": bind: Address already in use");
  Listener bad(router, LoopbackLimits(), common::RealClock());
  EXPECT_EQ(bad.Listen("not-an-address", 80).message(),
            "listen tcp not-an-address:80: invalid address");
}

}  // namespace
}  // namespace agent::http
