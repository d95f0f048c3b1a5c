// Connection-string parsing, event queue and client-log limiting: no server involved.
#include <gtest/gtest.h>

#include <thread>

#include "log/log.h"
#include "zookeeper/client_log.h"
#include "zookeeper/event.h"
#include "zookeeper/zk_pool.h"

namespace agent::zookeeper {
namespace {

// Hosts without a port get 2181, and the given order is kept. In a bracketed IPv6 literal the
// colons are not read as a port separator: "[::1]" becomes "[::1]:2181".
TEST(ParseServers, DefaultPortAndOrder) {
  struct Case {
    std::string cstr;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"zk1,zk2:2182", {"zk1:2181", "zk2:2182"}},
      {"127.0.0.1", {"127.0.0.1:2181"}},
      {"a:1,b,c:3", {"a:1", "b:2181", "c:3"}},
      {"[::1]", {"[::1]:2181"}},
      {"[::1]:2200", {"[::1]:2200"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseServers(c.cstr), c.want) << c.cstr;
}

TEST(LineLimiter, BurstPerWindowThenCountsDropped) {
  using namespace std::chrono_literals;
  LineLimiter limiter(3, 10s);
  // Times are offsets from an arbitrary fixed point, so the test depends only on the differences
  // between them.
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  int64_t dropped = -1;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(limiter.Allow(t0 + i * 1ms, dropped));
    EXPECT_EQ(dropped, 0);
  }
  // The window has 3 lines allowed, all taken at t0 to t0+2ms, so lines at t0+5s and t0+9s are
  // refused and counted.
  EXPECT_FALSE(limiter.Allow(t0 + 5s, dropped));
  EXPECT_FALSE(limiter.Allow(t0 + 9s, dropped));
  // At t0+10s a new window opens. The first allowed line reports the 2 lines dropped in the
  // previous window, and the next one reports 0.
  EXPECT_TRUE(limiter.Allow(t0 + 10s, dropped));
  EXPECT_EQ(dropped, 2);
  EXPECT_TRUE(limiter.Allow(t0 + 10s, dropped));
  EXPECT_EQ(dropped, 0);
}

TEST(ParseClientLine, KeepsLevelWordAndLevel) {
  ClientLine line = ParseClientLine(
      "2026-12-16 06:20:00,123:4242(0x7f00):ZOO_ERROR@handle_socket_error_msg@2185: Socket "
      "[127.0.0.1:1] zk retcode=-4, errno=111(Connection refused)");
  EXPECT_EQ(line.level, static_cast<int>(log::Level::Error));
  // The text is kept from the ZOO_ level word onward; the timestamp and thread prefix are dropped.
  EXPECT_EQ(line.text.rfind("ZOO_ERROR@handle_socket_error_msg", 0), 0u);
  EXPECT_EQ(ParseClientLine("x:ZOO_WARN@f@1: y").level, static_cast<int>(log::Level::Warn));
  EXPECT_EQ(ParseClientLine("x:ZOO_INFO@f@1: y").level, static_cast<int>(log::Level::Info));
}

TEST(WatchQueue, FirstEventWinsAndWaitIsStoppable) {
  WatchQueue queue;
  std::stop_source stop;
  std::thread waiter([&] {
    // The waiter may start before or after the first Deliver; either way it must get the Child
    // event.
    std::optional<Event> got = queue.Wait(stop.get_token());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->type, EventType::Child);
  });
  queue.Deliver({EventType::Child, State::HasSession, "/a", {}, "s"});
  // The queue keeps only the first event, so this NotWatching event is ignored.
  queue.Deliver({EventType::NotWatching, State::Disconnected, "/a", ErrConnectionClosed, "s"});
  waiter.join();
  // Wait does not consume the event, so a second Wait returns the same Child event.
  EXPECT_EQ(queue.Wait(stop.get_token())->type, EventType::Child);

  WatchQueue silent;
  std::thread stopped([&] { EXPECT_FALSE(silent.Wait(stop.get_token()).has_value()); });
  // With nothing delivered, only the stop request can end Wait, and it then returns an empty
  // optional.
  stop.request_stop();
  stopped.join();
  EXPECT_FALSE(silent.Delivered());
}

TEST(Event, TextForm) {
  Event e{EventType::NotWatching, State::Disconnected, "/svc", ErrConnectionClosed, "h:1"};
  EXPECT_EQ(e.String(),
            "type=not-watching state=disconnected path=/svc err=zk: connection closed server=h:1");
}

}  // namespace
}  // namespace agent::zookeeper
