// Reader of the busiest processes as `top` ranks them: one batch-mode run of a fixed command
// line, its first lines parsed, and per taken process its descriptor count and, when `top` cut
// its name short, the full name. Every command goes through a ShellRunner (shell.h); the
// production runner is ShellWithTimeout(kTopTimeout).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "toolkits/sys/shell.h"

namespace agent::sys {

// Fixed text: nothing from outside the agent is ever added to it.
inline constexpr const char* kTopCommand = "top -bn1|head -20";
// The time limit of every command of this reader.
inline constexpr std::chrono::milliseconds kTopTimeout{5000};
// The most processes reported.
inline constexpr size_t kTopProcesses = 5;

struct TopUsage {
  uint32_t Pid = 0;     // first column (PID)
  std::string Process;  // twelfth column (COMMAND), completed by postProcessName
  std::string User;     // second column (USER)
  double Cpu = 0;       // ninth column (%CPU)
  double Mem = 0;       // tenth column (%MEM)
  double File = 0;      // lines of `ls -f /proc/<pid>/fd/`: the descriptors plus "." and ".."

  bool operator==(const TopUsage&) const = default;
};

// The process lines taken from `top` output, each as its fields: after the first line holding
// "PID USER" (nothing when there is none), every line with at least 12 fields whose twelfth field
// is not "top", until kTopProcesses lines are taken.
std::vector<std::vector<std::string>> ParseTopLines(std::string_view output);

// The name to report for `name` of `pid`: `name` itself unless it ends in "+" (cut short by
// `top`); then the "Name:" of /proc/<pid>/status through `run`, or `name` when that lookup fails
// or gives nothing.
std::string postProcessName(uint32_t pid, const std::string& name, const ShellRunner& run);

// Runs kTopCommand and reports the taken lines (0 to 5 entries, in `top`'s order). A taken line
// whose PID is not a number, whose descriptor count fails or whose numbers do not parse is
// dropped, and still counts towards the 5. Fails only when the `top` run fails; a time-out uses
// the output read until then.
common::Result<std::vector<TopUsage>> Top(const ShellRunner& run);

}  // namespace agent::sys
