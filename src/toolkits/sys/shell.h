// One shell command line run through the command runner (plugins/cmd.h), as the tool readers of
// this module and the port collector use it: `sh -c <cmd>` in a process group of its own, its
// standard output captured, waited for with a time limit under a random job number (0..999).
//
// The readers take a ShellRunner rather than calling RunShell themselves, so tests can hand them
// recorded outputs and failures.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/status.h"

namespace agent::sys {

struct ShellRun {
  common::Status status;  // the runner's outcome (ok when the command exited with status 0)
  bool timedOut = false;  // the group was killed at the time limit; `output` is what came before
  std::string output;     // standard output captured
};

using ShellRunner = std::function<ShellRun(const std::string& cmd)>;

// Runs `cmd` now, bounded by `timeout`. Logs nothing itself (the runner logs its kill).
ShellRun RunShell(const std::string& cmd, std::chrono::milliseconds timeout);

// A runner calling RunShell with `timeout`.
ShellRunner ShellWithTimeout(std::chrono::milliseconds timeout);

}  // namespace agent::sys
