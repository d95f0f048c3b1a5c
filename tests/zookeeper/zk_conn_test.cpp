// The ZooKeeper connection and its pool against a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include "testlib/closed_port.h"
#include "testlib/log_capture.h"
#include "testlib/zk_nodes.h"
#include "testlib/zk_server.h"
#include "zookeeper/client_log.h"
#include "zookeeper/zk_pool.h"

namespace agent::zookeeper {
namespace {

using namespace std::chrono_literals;

// Registered during static initialization, so the capture is in place before any test runs. Tests
// read it through Mark and Since.
const auto* const kLogEnv =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

class ZkConnTest : public ::testing::Test {
 protected:
  // Each test gets its own server, with a fresh temporary directory, port and data, because the
  // fixture and its server_ are built anew per test. The server log is printed if the start fails.
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << testlib::ReadFile(server_.dir() + "/server.out");
    writer_ = testlib::ConnectWriter(server_);
    ASSERT_NE(writer_, nullptr);
  }
  // Drops pooled connections so the next test, which runs against a different server, does not
  // reuse one.
  void TearDown() override { ClosePool(); }

  // Records a test failure and returns nullptr when GetZkInstance fails, so callers only need to
  // check for null.
  std::shared_ptr<ZkConn> conn() {
    ConnResult got = GetZkInstance(server_.ConnString());
    EXPECT_TRUE(got.ok()) << got.message();
    return got.ok() ? *got : nullptr;
  }

  testlib::ZkServer server_;
  std::unique_ptr<zknode::NodeWriter> writer_;
};

TEST_F(ZkConnTest, ReadsDataAndChildrenAndPoolsTheConnection) {
  ASSERT_EQ(writer_->CreateInstance("/svc/transfer", "node-a", "10.0.0.1", 5000, false), "");
  ASSERT_EQ(writer_->CreateInstance("/svc/transfer", "node-b", "10.0.0.2", 5000, true), "");
  auto c = conn();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->HasSession());
  // A second call for the same connection string must return the same pointer while the connection
  // keeps its session.
  EXPECT_EQ(conn(), c) << "a live connection is reused";

  std::vector<std::string> want;
  ASSERT_EQ(writer_->Children("/svc/transfer", want), "");
  const common::Result<std::vector<std::string>> listed = c->ListChildren("/svc/transfer");
  ASSERT_TRUE(listed.ok()) << listed.message();
  // The expected children come from the writer's own listing, so the order matches however the
  // server returns it.
  EXPECT_EQ(*listed, want);

  const common::Result<std::string> data = c->GetNode("/svc/transfer/node-a");
  ASSERT_TRUE(data.ok()) << data.message();
  EXPECT_EQ(*data, zknode::EncodeNameNode("10.0.0.1", 5000));
  // The encoded node is checked against both the writer's encoder and a fixed size of 13 bytes for
  // this address and port.
  EXPECT_EQ(data->size(), 13u);

  // An empty path is refused as ErrInvalidPath, while a missing node gives a "no node" failure.
  EXPECT_EQ(c->GetNode("").status(), ErrInvalidPath);
  EXPECT_EQ(c->ListChildren("").status(), ErrInvalidPath);
  EXPECT_EQ(c->GetNode("/svc/none").status(), common::Failure("no node"));
  EXPECT_EQ(c->ListChildren("/svc/none").status(), common::Failure("no node"));
  EXPECT_FALSE(c->GetChildrenWatcher("").ok());
}

TEST_F(ZkConnTest, ChildWatchDeliversExactlyOneEvent) {
  ASSERT_EQ(writer_->EnsurePath("/svc/hbs"), "");
  auto c = conn();
  ASSERT_NE(c, nullptr);
  const common::Result<WatchedChildren> listed = c->GetChildrenWatcher("/svc/hbs");
  ASSERT_TRUE(listed.ok()) << listed.message();
  EXPECT_TRUE(listed->children.empty());
  EXPECT_FALSE(listed->watch->Delivered());

  ASSERT_EQ(writer_->CreateInstance("/svc/hbs", "n1", "10.0.0.1", 1, false), "");
  std::optional<Event> event;
  // The test waits on Delivered first because Wait({}) is given a stop token that can never be
  // stopped, and would block forever if no event came.
  ASSERT_TRUE(testlib::WaitFor([&] { return listed->watch->Delivered(); }, 20s));
  event = listed->watch->Wait({});
  EXPECT_EQ(event->type, EventType::Child);
  EXPECT_EQ(event->path, "/svc/hbs");

  // A second change is not delivered on the fired watch; a new watch sees the new child.
  ASSERT_EQ(writer_->CreateInstance("/svc/hbs", "n2", "10.0.0.2", 1, false), "");
  const common::Result<WatchedChildren> again = c->GetChildrenWatcher("/svc/hbs");
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(again->children.size(), 2u);
  // The watch fires only once: after n2 is added it still holds the first event, and only a new
  // GetChildrenWatcher call sees both children.
  EXPECT_EQ(listed->watch->Wait({})->type, EventType::Child);
}

TEST_F(ZkConnTest, ClosingDropsWatchesAndThePoolReplacesTheConnection) {
  ASSERT_EQ(writer_->EnsurePath("/svc/a"), "");
  auto c = conn();
  ASSERT_NE(c, nullptr);
  const common::Result<WatchedChildren> listed = c->GetChildrenWatcher("/svc/a");
  ASSERT_TRUE(listed.ok()) << listed.message();

  c->Close();
  // Close delivers NotWatching to open watches before it returns, so no wait is needed here.
  ASSERT_TRUE(listed->watch->Delivered());
  Event event = *listed->watch->Wait({});
  EXPECT_EQ(event.type, EventType::NotWatching);
  EXPECT_EQ(event.state, State::Disconnected);
  EXPECT_EQ(event.err, ErrConnectionClosed);
  EXPECT_EQ(c->GetNode("/svc/a").status(), ErrConnectionClosed);
  EXPECT_EQ(c->GetChildrenWatcher("/svc/a").status(), ErrConnectionClosed);

  // The pool notices the closed connection and hands out a new one with its own session.
  auto fresh = conn();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, c);
  EXPECT_TRUE(fresh->HasSession());
}

TEST_F(ZkConnTest, LostSessionDropsWatchesAndThePoolReplacesTheConnection) {
  ASSERT_EQ(writer_->EnsurePath("/svc/a"), "");
  // The writer's session is closed before the save, so the saved data holds /svc/a and no open
  // sessions.
  writer_.reset();
  server_.Stop();
  server_.SaveData();  // holds /svc/a but none of the sessions made from here on
  ASSERT_TRUE(server_.Start());

  auto c = conn();
  ASSERT_NE(c, nullptr);
  const common::Result<WatchedChildren> listed = c->GetChildrenWatcher("/svc/a");
  ASSERT_TRUE(listed.ok()) << listed.message();

  // Restoring the saved data makes the server forget the session of c. The client reconnects,
  // finds the session expired, and the watch gets NotWatching.
  ASSERT_TRUE(testlib::RestartOnSavedData(server_));
  ASSERT_TRUE(testlib::WaitFor([&] { return listed->watch->Delivered(); }, 30s));
  Event event = *listed->watch->Wait({});
  EXPECT_EQ(event.type, EventType::NotWatching);
  EXPECT_EQ(event.state, State::Disconnected);
  EXPECT_FALSE(c->HasSession());
  EXPECT_EQ(c->ListChildren("/svc/a").status(), ErrConnectionClosed);

  auto fresh = conn();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, c);
  // The replacement connection still sees /svc/a, because the restore keeps the saved nodes.
  EXPECT_TRUE(fresh->ListChildren("/svc/a").ok());
}

TEST_F(ZkConnTest, ServersTheClientRefusesAreLeftOutOfTheList) {
  auto& log = testlib::LogCapture::Get();
  size_t mark = log.Mark();
  // A port that is not a number makes the whole single-entry list invalid, and the log line names
  // the string.
  ConnResult refused = GetZkInstance("127.0.0.1:abc");
  EXPECT_EQ(refused.status(), ErrInvalidServers);
  EXPECT_NE(log.Since(mark).find("Connect zk servers 127.0.0.1:abc failed:invalid connect string"),
            std::string::npos);

  ConnResult mixed = GetZkInstance("127.0.0.1:abc," + server_.ConnString());
  ASSERT_TRUE(mixed.ok()) << mixed.message();
  // In a mixed list the invalid entry is dropped and only the valid server is used.
  EXPECT_EQ((*mixed)->servers(), std::vector<std::string>{server_.ConnString()});
  EXPECT_TRUE((*mixed)->ListChildren("/").ok());
}

// GetZkInstance bounded by `limit`: the call is stopped when it has not returned by then.
ConnResult getZkInstanceWithin(const std::string& cstr, std::chrono::seconds limit) {
  // Runs GetZkInstance on a jthread and passes it the jthread's stop token. If no result arrives
  // within limit, request_stop ends the call. got is written by the thread and read only after
  // join, which orders the two.
  std::atomic<bool> done{false};
  ConnResult got = common::Failure("not called");
  std::jthread caller([&](std::stop_token stop) {
    got = GetZkInstance(cstr, stop);
    done = true;
  });
  testlib::WaitFor([&] { return done.load(); }, limit);
  caller.request_stop();
  caller.join();
  return got;
}

TEST(GetZkInstance, LosingItsServerRetiresTheConnectionAndAnotherListedServerIsFound) {
  testlib::ZkServer a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  const std::string cstr = a.ConnString() + "," + b.ConnString();
  ConnResult first = getZkInstanceWithin(cstr, 20s);
  ASSERT_TRUE(first.ok()) << first.message();
  const common::Result<WatchedChildren> listed = (*first)->GetChildrenWatcher("/");
  ASSERT_TRUE(listed.ok()) << listed.message();
  // The client picks which listed server to use, so the test learns it from servers() and stops
  // that one.
  const bool onA = (*first)->servers() == std::vector<std::string>{a.ConnString()};
  testlib::ZkServer& other = onA ? b : a;

  (onA ? a : b).Stop();
  // Losing the server ends the watch with NotWatching, and the connection loses its session.
  ASSERT_TRUE(testlib::WaitFor([&] { return listed->watch->Delivered(); }, 10s));
  EXPECT_EQ(listed->watch->Wait({})->type, EventType::NotWatching);
  EXPECT_FALSE((*first)->HasSession());
  EXPECT_EQ((*first)->ListChildren("/").status(), ErrConnectionClosed);

  ConnResult second = getZkInstanceWithin(cstr, 20s);
  ASSERT_TRUE(second.ok()) << second.message();
  // A second lookup with the same string retires the dead connection and finds the other listed
  // server.
  EXPECT_EQ((*second)->servers(), std::vector<std::string>{other.ConnString()});
  EXPECT_TRUE((*second)->ListChildren("/").ok());
  // This test has no fixture TearDown, so the connections are released and the pool is closed
  // here, while both servers still run.
  first->reset();
  second->reset();
  ClosePool();
}

TEST(GetZkInstance, EmptyStringIsRefused) {
  auto& log = testlib::LogCapture::Get();
  size_t mark = log.Mark();
  // The log wording for an empty string differs from that for a non-empty invalid list.
  ConnResult got = GetZkInstance("");
  EXPECT_EQ(got.status(), ErrInvalidServers);
  EXPECT_NE(log.Since(mark).find("Connect zk server failed:invalid connect string"),
            std::string::npos);
}

TEST(GetZkInstance, WaitsForASessionUntilStopped) {
  auto& log = testlib::LogCapture::Get();
  // The limiter is shared across the process; resetting it keeps client lines from earlier tests
  // from using up this test's allowance.
  ClientLogLimiter().Reset();
  size_t mark = log.Mark();
  testlib::ClosedPort closed;
  const std::string cstr = closed.ConnString();
  std::stop_source stop;
  std::atomic<bool> done{false};
  ConnResult got = common::Failure("not called");
  std::thread caller([&] {
    got = GetZkInstance(cstr, stop.get_token());
    done = true;
  });
  std::this_thread::sleep_for(1500ms);
  // After 1.5 s with nothing listening, the call must still be waiting.
  EXPECT_FALSE(done) << "the wait for a session has no time limit";
  stop.request_stop();
  caller.join();
  // Stopping the wait gives ErrConnect and logs the connect failure with the connection string.
  EXPECT_EQ(got.status(), ErrConnect);
  const std::string text = log.Since(mark);
  EXPECT_NE(text.find("Connect zk Servers " + cstr + " failed:can not connect remote servers"),
            std::string::npos);
  // The client's own complaints reach our log, limited.
  size_t clientLines = 0;
  for (size_t at = text.find("[zookeeper][client]"); at != std::string::npos;
       at = text.find("[zookeeper][client]", at + 1)) {
    ++clientLines;
  }
  // The client's log lines reach the agent log, but only up to kClientLogBurst, the limiter's
  // allowance per window.
  EXPECT_EQ(clientLines, static_cast<size_t>(kClientLogBurst));
}

TEST(GetZkInstance, SessionComesOnceTheServerStarts) {
  testlib::ZkServer server;
  std::atomic<bool> done{false};
  ConnResult got = common::Failure("not called");
  std::jthread caller([&](std::stop_token stop) {
    got = GetZkInstance(server.ConnString(), stop);
    done = true;
  });
  // The call is made before the server is up; it must keep waiting instead of failing.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(done);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(testlib::WaitFor([&] { return done.load(); }, 30s));
  caller.join();
  ASSERT_TRUE(got.ok()) << got.message();
  ASSERT_NE(*got, nullptr);
  EXPECT_TRUE((*got)->HasSession());
  // Releases the connection and closes the pool before the server is destroyed at the end of
  // scope.
  got->reset();
  ClosePool();
}

}  // namespace
}  // namespace agent::zookeeper
