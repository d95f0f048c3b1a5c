/*
 * Unit checks of the lifecycle helpers and the push client: signal names, start-time text with its
 * fraction, offset and zone, the fatal log path, and how the push client handles a short body and
 * a refused connection.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "main/lifecycle.h"
#include "main/push.h"

namespace agent::main {
namespace {

TEST(LifecycleTest, SignalDescriptions) {
  EXPECT_EQ(SignalDescription(SIGINT), "interrupt");
  EXPECT_EQ(SignalDescription(SIGTERM), "terminated");
  EXPECT_EQ(SignalDescription(SIGQUIT), "quit");
  EXPECT_EQ(SignalDescription(SIGHUP), "hangup");
}

TEST(LifecycleTest, StartTimeShowsFractionOffsetAndZone) {
  // FormatStartTime follows the local zone, so TZ is set and tzset() rereads it; without this the
  // expected offset and zone name would depend on the machine.
  setenv("TZ", "UTC", 1);
  tzset();
  struct timespec t {1709640000, 123450000};  // 2024-03-05 12:00:00.12345 UTC
  // 123450000 nanoseconds show as .12345 because trailing zeros are dropped; with 0 nanoseconds
  // the fraction is left out entirely.
  EXPECT_EQ(FormatStartTime(t), "2024-03-05 12:00:00.12345 +0000 UTC");
  t.tv_nsec = 0;
  EXPECT_EQ(FormatStartTime(t), "2024-03-05 12:00:00 +0000 UTC");
}

TEST(LifecycleTest, FatalLogPath) {
  // An empty directory gives a bare relative name, not "/fatal.log".
  EXPECT_EQ(FatalLogPath(""), "fatal.log");
  EXPECT_EQ(FatalLogPath("/var/log/agent"), "/var/log/agent/fatal.log");
}

TEST(PushTest, ShortBodyIsRefusedWithoutConnecting) {
  // Port 1 on loopback: a connection attempt would fail with an error, not "invalid input".
  const std::string body(31, 'x');
  // 31 bytes is refused before any connect, while the 32 bytes below do reach the connect.
  PushResult r = PushBody(body, 1);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.output, "invalid input " + body + "\n");
}

TEST(PushTest, FailedConnectionIsAnErrorNamingTheSettings) {
  PushResult r = PushBody(std::string(32, 'x'), 1);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.output,
            "error: connect to 127.0.0.1:1: Connection refused (is the agent running with "
            "http.enabled true, and is http.listen_port 1 its port?)\n");
}

}  // namespace
}  // namespace agent::main
