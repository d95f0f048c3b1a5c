// Reader of the busiest processes as `top` ranks them: one batch-mode run of `top` (started
// directly, no shell), its first kTopLines lines parsed, and per taken process its descriptor count and, when `top` cut
// its name short, the full name. The `top` run goes through a ShellRunner (shell.h); the
// production runner is ProgramWithTimeout(kTopTimeout). The per-process figures are read from
// <root>/proc/<pid>/ directly (root "/" on the host, a fixture tree in tests): the figures
// `ls -f /proc/<pid>/fd/|wc -l` and `grep 'Name:' /proc/<pid>/status |awk '{print $2}'` give,
// without starting two shells and four programs per process every run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "toolkits/sys/shell.h"

namespace agent::sys {

// Fixed text: nothing from outside the agent is ever added to it.
inline constexpr const char* kTopCommand = "top -bn1";
// Only the first lines of its output are read: the summary and the busiest processes.
inline constexpr size_t kTopLines = 20;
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
  double File = 0;      // entries of /proc/<pid>/fd, "." and ".." included (0 when unreadable)

  bool operator==(const TopUsage&) const = default;
};

// The process lines taken from the first kTopLines lines of `top` output, each as its fields:
// after the first line holding
// "PID USER" (nothing when there is none), every line with at least 12 fields whose twelfth field
// is not "top", until kTopProcesses lines are taken.
std::vector<std::vector<std::string>> ParseTopLines(std::string_view output);

// The number of entries listed for <root>/proc/<pid>/fd, "." and ".." included: the open
// descriptors plus 2. 0 when the directory cannot be listed (the process has ended, or it is
// another user's), as the listing piped into a line count gives.
int64_t CountFdEntries(const std::filesystem::path& root, uint32_t pid);

// The second word of every line of a status text holding "Name:", joined (awk's '{print $2}'
// with the line feeds removed).
std::string ParseStatusName(std::string_view status);

// The name to report for `name` of `pid`: `name` itself unless it ends in "+" (cut short by
// `top`); then the "Name:" of <root>/proc/<pid>/status, or `name` when that file cannot be read
// or gives nothing.
std::string postProcessName(uint32_t pid, const std::string& name,
                            const std::filesystem::path& root = "/");

// Runs kTopCommand and reports the taken lines (0 to 5 entries, in `top`'s order). A taken line
// whose PID is not a number or whose numbers do not parse is dropped, and still counts towards
// the 5. Fails only when the `top` run fails; a time-out uses the output read until then.
common::Result<std::vector<TopUsage>> Top(const ShellRunner& run,
                                          const std::filesystem::path& root = "/");

}  // namespace agent::sys
