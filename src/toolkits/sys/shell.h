// One command line run through the command runner (plugins/cmd.h), as the tool readers of this
// module use it: in a process group of its own, its standard output captured, waited for with a
// time limit under a random job number (0..999); either as `sh -c <cmd>` (RunShell) or as a
// program started directly (RunProgram).
//
// The readers take a ShellRunner rather than calling the runner themselves, so tests can hand
// them recorded outputs and failures.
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

// Runs the program named by the first word of `cmd` with the other words as its arguments,
// without a shell: `cmd` is split at spaces and nothing is quoted or expanded (fixed texts only).
ShellRun RunProgram(const std::string& cmd, std::chrono::milliseconds timeout);

// A runner calling RunProgram with `timeout`.
ShellRunner ProgramWithTimeout(std::chrono::milliseconds timeout);

}  // namespace agent::sys
