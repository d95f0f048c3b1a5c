#include "plugins/cmd.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::plugins {
namespace {

const auto* const logEnv =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

using namespace std::chrono_literals;

// Processes of the process group `pgid` that are still running (zombies do not count).
std::vector<pid_t> liveMembers(pid_t pgid) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != 'Z' && state != 'X') out.push_back(std::stoi(name));
  }
  return out;
}

TEST(GetCmdOutBytes, ReturnsStandardOutputOnly) {
  CmdOutput r = getCmdOutBytes("echo out; echo err >&2; printf 'line2'");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, "out\nline2");
}

TEST(GetCmdOutBytes, LargeOutputIsReadWhileTheChildRuns) {
  CmdOutput r = getCmdOutBytes("head -c 1000000 /dev/zero");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->size(), 1000000u);
}

// The run ends when the shell has exited and its output is closed: a background child that still
// holds the output is waited for, and what it writes late is kept.
TEST(GetCmdOutBytes, OutputHeldByABackgroundChildIsWaitedFor) {
  CmdOutput r = getCmdOutBytes("(sleep 0.3; echo late) & echo early");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(*r, "early\nlate\n");
}

TEST(GetCmdOutBytes, NonZeroExitIsAFailureEvenWithOutput) {
  CmdOutput r = getCmdOutBytes("echo partial; exit 3");
  EXPECT_FALSE(r.ok());  // no output is handed out
  EXPECT_EQ(r.message(), "[sys][getCmdOutBytes] exec cmd failed, error.");
}

TEST(GetCmdOutBytes, TimeOutKillsTheWholePipeline) {
  testlib::TempDir dir;
  const std::string pgidFile = dir / "pgid";
  const auto began = std::chrono::steady_clock::now();
  CmdOutput r = getCmdOutBytes("echo $$ > " + pgidFile + "; sleep 10 | cat");
  const auto took = std::chrono::steady_clock::now() - began;

  EXPECT_EQ(r.message(), "[sys][getCmdOutBytes] exec cmd timeout, killed.");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 6s);
  const pid_t pgid = std::stoi(testlib::ReadFile(pgidFile));
  ASSERT_GT(pgid, 1);
  EXPECT_TRUE(testlib::WaitFor([&] { return liveMembers(pgid).empty(); }, 2000ms))
      << "sleep or cat outlived the time-out";
}

TEST(CmdRunWithTimeout, ReportsExitStatusAndSignal) {
  ChildProcess ok = StartChild({"true"}, false);
  EXPECT_TRUE(CmdRunWithTimeout(ok, 2s, 1).status.ok());
  ChildProcess failing = StartChild({"sh", "-c", "exit 7"}, false);
  RunResult r = CmdRunWithTimeout(failing, 2s, 2);
  EXPECT_EQ(r.status, common::Failure("exit status 7"));
  EXPECT_FALSE(r.timedOut);
  ChildProcess killed = StartChild({"sh", "-c", "kill -9 $$"}, false);
  EXPECT_EQ(CmdRunWithTimeout(killed, 2s, 3).status, common::Failure("signal: killed"));
}

TEST(CmdRunWithTimeout, StartFailureIsTheWaitError) {
  ChildProcess child = StartChild({"/nonexistent/program"}, true);
  EXPECT_EQ(child.pid, -1);
  RunResult r = CmdRunWithTimeout(child, 1s, 4);
  EXPECT_FALSE(r.status.ok());
  EXPECT_FALSE(r.status.message().empty());
  EXPECT_FALSE(r.timedOut);
}

TEST(CmdRunWithTimeout, ShortTimeOutReturnsTimedOut) {
  ChildProcess child = StartChild({"sleep", "5"}, true);
  const pid_t pid = child.pid;
  RunResult r = CmdRunWithTimeout(child, 100ms, 5);
  EXPECT_TRUE(r.timedOut);
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(kill(pid, 0), -1);  // reaped: the pid no longer exists
}

// The child gets neither the agent's descriptors nor its blocked or ignored signals.
TEST(StartChild, ChildStartsClean) {
  // Deliberately without close-on-exec, and far from the descriptors ls opens itself.
  int opened = open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaked = dup2(opened, 100);
  close(opened);
  ASSERT_EQ(leaked, 100);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {}, oldPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &oldPipe);

  CmdOutput fds = getCmdOutBytes("ls /proc/$$/fd");
  // The child's own masks: `exec` makes grep the spawned process itself (the shell's masks may be
  // all blocked for a moment while it forks, so they are not read).
  CmdOutput status = getCmdOutBytes("exec grep -E '^Sig(Blk|Ign)' /proc/self/status");

  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(leaked);

  ASSERT_TRUE(fds.ok());
  std::istringstream list(*fds);
  std::vector<std::string> open;
  for (std::string fd; list >> fd;) open.push_back(fd);
  EXPECT_EQ(std::count(open.begin(), open.end(), std::to_string(leaked)), 0) << *fds;
  ASSERT_TRUE(status.ok());
  // Masks of the standard signals 1..31 (the real-time ones above belong to the C library).
  auto standardSignals = [&](const std::string& key) {
    size_t at = status->find(key + ":\t");
    EXPECT_NE(at, std::string::npos) << *status;
    return at == std::string::npos
               ? ~0ull
               : std::stoull(status->substr(at + key.size() + 2, 16), nullptr, 16) & 0x7fffffffull;
  };
  EXPECT_EQ(standardSignals("SigBlk"), 0u) << *status;
  EXPECT_EQ(standardSignals("SigIgn"), 0u) << *status;
}

}  // namespace
}  // namespace agent::plugins
