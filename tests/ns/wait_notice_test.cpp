// The console line of a start that waits for ZooKeeper, driven by a manual clock.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "ns/wait_notice.h"
#include "testlib/manual_clock.h"
#include "testlib/process.h"

namespace agent::ns {
namespace {

using namespace std::chrono_literals;

// The manual clock only moves when the test advances it. AwaitSleepers(1) waits until the notice
// thread sleeps on that clock, so each Advance reaches a thread that is waiting.
TEST(WaitNotice, OneLineEveryTenSecondsUntilTheLoadEnds) {
  testlib::ManualClock clock;
  std::mutex mu;
  std::vector<std::string> lines;
  auto count = [&] {
    std::lock_guard lock(mu);
    return lines.size();
  };
  std::jthread notice([&](std::stop_token done) {
    NoticeWhileWaiting(done, clock, "zk1:2181,zk2:2181", [&](const std::string& line) {
      std::lock_guard lock(mu);
      lines.push_back(line);
    });
  });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  // At 9 s no line is due yet, and the thread goes back to sleep.
  clock.Advance(9s);
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_EQ(count(), 0u);
  // The 10 s mark gives the first line. The next 10 s give the second, which reports 20 s.
  clock.Advance(1s);
  ASSERT_TRUE(testlib::WaitFor([&] { return count() == 1; }, 5s));
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(10s);
  ASSERT_TRUE(testlib::WaitFor([&] { return count() == 2; }, 5s));
  // Stopping ends the notice thread without another line, so exactly two were written.
  notice.request_stop();
  notice.join();
  std::lock_guard lock(mu);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("no ZooKeeper session after 10 s; connecting to zk zk1:2181,zk2:2181"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("after 20 s"), std::string::npos) << lines[1];
}

TEST(WaitNotice, TheLineSaysWhereAndWhy) {
  // The line names the connection string, the wait so far, and the last failed attempt with its
  // server and reason. Without any failure it says no attempt has ended yet.
  EXPECT_EQ(WaitNoticeLine("127.0.0.1:2181", 30s,
                           zookeeper::DialFailure{"127.0.0.1:2181", "errno=111(Connection refused)"}),
            "[WARN][ns][InitNameService] no ZooKeeper session after 30 s; connecting to zk "
            "127.0.0.1:2181; last attempt 127.0.0.1:2181: errno=111(Connection refused); the start "
            "goes on once a session is granted");
  EXPECT_NE(WaitNoticeLine("z:1", 10s, std::nullopt).find("no attempt has ended yet"),
            std::string::npos);
  // The reason: the client's error line without its origin, else what the state says.
  EXPECT_EQ(zookeeper::DialReason(zookeeper::State::Connecting,
                                  "ZOO_ERROR@handle_socket_error_msg@2185: Socket [127.0.0.1:1] zk "
                                  "retcode=-4, errno=111(Connection refused)"),
            "Socket [127.0.0.1:1] zk retcode=-4, errno=111(Connection refused)");
  // With no message the reason comes from the state: still connecting, or connected with no
  // session granted yet.
  EXPECT_EQ(zookeeper::DialReason(zookeeper::State::Connecting, ""), "no connection within 2 s");
  EXPECT_EQ(zookeeper::DialReason(zookeeper::State::Associating, ""),
            "connected, but no session granted yet");
}

}  // namespace
}  // namespace agent::ns
