// The command runner: child processes in a process group of their own, waited for with a time
// limit and killed as a whole group when it expires, so that every process of a shell pipeline
// dies with it.
//
// Children never inherit the agent's descriptors (gRPC, ZooKeeper and listener sockets are
// closed in the child), its blocked signals or its ignored signal dispositions. Standard input
// and standard error are /dev/null.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"

namespace agent::plugins {

// A started child. The caller owns it and passes it to CmdRunWithTimeout exactly once, which
// reaps the child and closes the output pipe.
struct ChildProcess {
  pid_t pid = -1;          // also the id of its process group
  std::string path;        // program path, for log lines
  int outFd = -1;          // read end of the standard output pipe; -1 when not captured
  common::Status started;   // why the start failed (pid is -1); reported as the wait failure
  std::string output;      // standard output read so far (filled by CmdRunWithTimeout)
};

// Starts argv[0] (looked up on PATH) with `argv` in a new process group. With `captureOutput`
// the child's standard output goes into a pipe that CmdRunWithTimeout reads into `output`.
ChildProcess StartChild(const std::vector<std::string>& argv, bool captureOutput);

struct RunResult {
  common::Status status;  // ok: the child exited with status 0 (and its output was read)
  bool timedOut = false;
};

// Waits for `child` to exit and its standard output to reach end of file, for at most
// `timeout`. A non-zero exit status or a death by signal is a failure ("exit status N",
// "signal: killed"). At the time-out: logs "[plugins][CmdRunWithTimeout] timeout, process:%s
// will be killed,jobid:%d" (WARN), sends SIGKILL to the whole process group, reaps the child
// and returns the kill's outcome (ok when the kill succeeded) with timedOut true.
RunResult CmdRunWithTimeout(ChildProcess& child, std::chrono::milliseconds timeout, int64_t jobId);

// The captured standard output of a shell command line, or the reason there is none.
using CmdOutput = common::Result<std::string>;

// The time limit of getCmdOutBytes.
inline constexpr std::chrono::milliseconds kCmdTimeout{3000};

// Runs `sh -c cmd` with the time limit and returns its standard output. Failures:
// "[sys][getCmdOutBytes] exec cmd timeout, killed." after the time limit (the group is killed),
// "[sys][getCmdOutBytes] exec cmd failed, error." when the shell could not start or exited with
// a non-zero status (even if it printed something). Each failure is logged at ERROR level.
CmdOutput getCmdOutBytes(const std::string& cmd, std::chrono::milliseconds timeout = kCmdTimeout);

}  // namespace agent::plugins
