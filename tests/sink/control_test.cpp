// The sink's control settings: parsing, the "next N calls fail" count, the method filter, and a
// control file that overrides the flags on every call.
#include <gtest/gtest.h>

#include "control.h"
#include "testlib/process.h"

namespace sink {
namespace {

TEST(SinkControlTest, ParsesEveryKey) {
  Behaviour b;
  std::string error;
  // The text mixes a comment line, a leading space, spaces around '=' and a blank line, so all of
  // these must be skipped or trimmed.
  ASSERT_TRUE(ApplyControlText(
      "# comment\n fail = 3\nfail-code=DEADLINE_EXCEEDED\ndelay-ms=250\ninvalid=2\nlatency=7\n"
      "methods=Update,HeartbeatAlive\nmonitor-ports=22,80\nmonitor-processes=sshd,cron\n\n",
      b, error))
      << error;
  EXPECT_EQ(b.fail, 3);
  EXPECT_EQ(b.failCode, ::grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(b.delayMs, 250);
  EXPECT_EQ(b.invalid, 2);
  EXPECT_EQ(b.latency, 7);
  EXPECT_EQ(b.methods, (std::set<std::string>{"Update", "HeartbeatAlive"}));
  EXPECT_EQ(b.monitorPorts, (std::vector<uint32_t>{22, 80}));
  EXPECT_EQ(b.monitorProcesses, (std::vector<std::string>{"sshd", "cron"}));
  // A fail-code may also be given as a number; 14 maps to UNAVAILABLE.
  ASSERT_TRUE(ApplyControlText("fail-code=14\n", b, error));
  EXPECT_EQ(b.failCode, ::grpc::StatusCode::UNAVAILABLE);
}

TEST(SinkControlTest, RejectsBadLines) {
  // Each text breaks one rule: a key without a value, a non-number, a negative delay, an unknown
  // key, a code out of range, a port above 65535 and a fraction for an integer.
  for (const std::string text : {"fail", "fail=x", "delay-ms=-1", "colour=red", "fail-code=99",
                                 "monitor-ports=70000", "invalid=1.5"}) {
    Behaviour b;
    std::string error;
    EXPECT_FALSE(ApplyControlText(text, b, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// Asks the controller once per call and keeps only whether it chose to fail, so the count-down
// shows up as a sequence.
std::vector<bool> failures(Controller& controller, const std::string& method, int calls) {
  std::vector<bool> out;
  for (int i = 0; i < calls; ++i) out.push_back(controller.Decide(method).fail);
  return out;
}

TEST(SinkControlTest, FailCountsDownAndRestartsWhenTheSettingsChange) {
  agent::testlib::TempDir dir;
  const std::string file = dir / "control";
  Behaviour flags;
  flags.fail = 2;
  Controller controller(flags, file);
  // With fail=2 from the flags, the first two calls fail and then the count is spent.
  EXPECT_EQ(failures(controller, "Update", 4), (std::vector<bool>{true, true, false, false}));

  agent::testlib::WriteFile(file, "fail=1\n");
  // Writing the file changes the settings, so the count starts over from the file's value of 1.
  EXPECT_EQ(failures(controller, "Update", 3), (std::vector<bool>{true, false, false}));
  agent::testlib::WriteFile(file, "fail=-1\nfail-code=INTERNAL\n");
  Decision d = controller.Decide("Update");
  EXPECT_TRUE(d.fail);
  EXPECT_EQ(d.failCode, ::grpc::StatusCode::INTERNAL);
  // A fail count of -1 makes every call fail.
  EXPECT_EQ(failures(controller, "Update", 3), (std::vector<bool>{true, true, true}));

  agent::testlib::WriteFile(file, "fail=oops\n");  // malformed: the flags again, count restarted
  EXPECT_EQ(failures(controller, "Update", 3), (std::vector<bool>{true, true, false}));
}

TEST(SinkControlTest, MethodFilterLimitsFailAndDelay) {
  Behaviour flags;
  flags.fail = -1;
  flags.delayMs = 100;
  flags.methods = {"HeartbeatAlive"};
  Controller controller(flags, "");
  // A method outside the filter gets neither the failure nor the delay.
  Decision update = controller.Decide("Update");
  EXPECT_FALSE(update.fail);
  EXPECT_EQ(update.delayMs, 0);
  Decision alive = controller.Decide("HeartbeatAlive");
  EXPECT_TRUE(alive.fail);
  EXPECT_EQ(alive.delayMs, 100);
}

}  // namespace
}  // namespace sink
