#include "plugins/cmd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/errno_text.h"
#include "common/random.h"
#include "common/split.h"
#include "log/log.h"

extern char** environ;

namespace agent::plugins {
namespace {

using Clock = std::chrono::steady_clock;

// How long a running child's output may wait in its pipe before it is looked at.
constexpr std::chrono::milliseconds kQuietSlice{500};
// Output found at one look that makes the wait read at every write from then on.
constexpr size_t kStreamingBytes = 16 * 1024;

// The program path as the shell's PATH search finds it; the name itself when nothing matches.
std::string lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  for (std::string_view dir : common::Split(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
    std::string candidate = (dir.empty() ? "." : std::string(dir)) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

common::Status exitStatus(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    return common::Failure("exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    return common::Failure(std::string("signal: ") + (sig == SIGKILL ? "killed" : strsignal(sig)));
  }
  return common::Failure("exit status unknown");
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what the pipe holds now; false at end of file or on a read error.
bool drainPipe(int fd, std::string& output) {
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

// Blocks until the child is reaped; returns its wait status (0 when it was already reaped).
int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ChildProcess StartChild(const std::vector<std::string>& argv, bool captureOutput) {
  ChildProcess child;
  if (argv.empty()) {
    child.started = common::Failure("no program");
    return child;
  }
  child.path = lookPath(argv[0]);

  int pipeFds[2] = {-1, -1};
  if (captureOutput && pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    child.started = common::Failure(common::ErrnoText(errno));
    return child;
  }
  // The child's end must block like any ordinary standard output.
  if (captureOutput) fcntl(pipeFds[1], F_SETFL, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int err = posix_spawn(&pid, child.path.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  if (captureOutput) close(pipeFds[1]);
  if (err != 0) {
    if (captureOutput) close(pipeFds[0]);
    child.started = common::Failure("fork/exec " + child.path + ": " + common::ErrnoText(err));
    return child;
  }
  child.pid = pid;
  child.outFd = captureOutput ? pipeFds[0] : -1;
  return child;
}

RunResult CmdRunWithTimeout(ChildProcess& child, std::chrono::milliseconds timeout,
                            int64_t jobId) {
  if (child.pid < 0) {
    closeFd(child.outFd);
    return {child.started.ok() ? common::Failure("process not started") : child.started, false};
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  // A descriptor that becomes readable when the child exits (the system call directly: glibc
  // 2.36's <sys/pidfd.h> lacks C linkage). -1: fall back to polling the child every 10 ms.
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
  bool exited = false;
  int status = 0;
  // While the child runs, its output is read at its exit or every kQuietSlice rather than at
  // every write: most commands print a little and end, so the wait wakes twice (the start and
  // the exit) instead of once per write. A look that finds kStreamingBytes or more switches to
  // reading at every write, so a large output waits on a full pipe once, at most one slice.
  bool streaming = false;

  while (!exited || child.outFd >= 0) {
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) break;
    const bool quiet = !exited && pidFd >= 0 && child.outFd >= 0 && !streaming;
    pollfd fds[2];
    nfds_t n = 0;
    if (!exited && pidFd >= 0) fds[n++] = {pidFd, POLLIN, 0};
    if (child.outFd >= 0 && !quiet) fds[n++] = {child.outFd, POLLIN, 0};
    int wait = static_cast<int>(remaining.count());
    if (!exited && pidFd < 0) wait = std::min(wait, 10);
    if (quiet) wait = std::min(wait, static_cast<int>(kQuietSlice.count()));
    if (poll(fds, n, wait) < 0 && errno != EINTR) break;

    if (child.outFd >= 0) {
      const size_t before = child.output.size();
      if (!drainPipe(child.outFd, child.output)) closeFd(child.outFd);
      streaming = streaming || child.output.size() - before >= kStreamingBytes;
    }
    if (!exited && waitpid(child.pid, &status, WNOHANG) == child.pid) exited = true;
  }
  closeFd(pidFd);

  if (exited && child.outFd < 0) return {exitStatus(status), false};

  log::WARNF("[plugins][CmdRunWithTimeout] timeout, process:{} will be killed,jobid:{}",
             child.path, jobId);
  common::Status killed;
  if (kill(-child.pid, SIGKILL) != 0) {
    killed = common::Failure(common::ErrnoText(errno));
    log::ERRORF("[plugins][CmdRunWithTimeout] kill process:{} failed, error:{},jobid:{}",
                child.path, killed.message(), jobId);
    // The group is out of reach; the child itself must still die so that it can be reaped.
    kill(child.pid, SIGKILL);
  }
  if (!exited) reap(child.pid);
  closeFd(child.outFd);
  return {killed, true};
}

CmdOutput getCmdOutBytes(const std::string& cmd, std::chrono::milliseconds timeout) {
  const int64_t jobId = common::RandIntn(1000);
  ChildProcess child = StartChild({"sh", "-c", cmd}, true);
  RunResult result = CmdRunWithTimeout(child, timeout, jobId);
  if (result.timedOut) {
    log::ERRORF("[sys][getCmdOutBytes] exec cmd:{} timeout, killed\n", cmd);
    return common::Failure("[sys][getCmdOutBytes] exec cmd timeout, killed.");
  }
  if (!result.status.ok()) {
    log::ERRORF("[sys][getCmdOutBytes] exec cmd:{} failed, error:{}\n", cmd,
                result.status.message());
    return common::Failure("[sys][getCmdOutBytes] exec cmd failed, error.");
  }
  return std::move(child.output);
}

}  // namespace agent::plugins
