/*
 * Starts one command through the command runner and packs its status, time-out flag and captured
 * output into a ShellRun; the two factories bind a time limit into a ShellRunner.
 */
#include "toolkits/sys/shell.h"

#include "common/random.h"
#include "common/split.h"
#include "plugins/cmd.h"

namespace agent::sys {

ShellRun RunShell(const std::string& cmd, std::chrono::milliseconds timeout) {
  plugins::ChildProcess child = plugins::StartChild({"sh", "-c", cmd}, true);
  // The random value 0..999 is the job number the runner waits under; the child's output is moved
  // out only after the run returns.
  plugins::RunResult run = plugins::CmdRunWithTimeout(child, timeout, common::RandIntn(1000));
  return {std::move(run.status), run.timedOut, std::move(child.output)};
}

ShellRunner ShellWithTimeout(std::chrono::milliseconds timeout) {
  return [timeout](const std::string& cmd) { return RunShell(cmd, timeout); };
}

ShellRun RunProgram(const std::string& cmd, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv;
  for (std::string_view word : common::SplitFields(cmd)) argv.emplace_back(word);
  // A blank command starts nothing and fails with "no program", not timed out and with empty
  // output.
  if (argv.empty()) return {common::Failure("no program"), false, ""};
  plugins::ChildProcess child = plugins::StartChild(argv, true);
  plugins::RunResult run = plugins::CmdRunWithTimeout(child, timeout, common::RandIntn(1000));
  return {std::move(run.status), run.timedOut, std::move(child.output)};
}

ShellRunner ProgramWithTimeout(std::chrono::milliseconds timeout) {
  return [timeout](const std::string& cmd) { return RunProgram(cmd, timeout); };
}

}  // namespace agent::sys
