// The agent's threads as the kernel lists them under /proc/self/task: the task dump and the
// thread summary of the diagnostic routes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace agent::http {

struct ThreadInfo {
  int64_t tid = 0;
  std::string name;         // comm: the name the thread gave itself (at most 15 bytes)
  char state = '?';         // the kernel's state letter: R, S, D, ...
  double cpuSeconds = 0;    // user + system time
};

// State and CPU time from the text of /proc/<pid>/task/<tid>/stat into `info` (name and tid are
// left alone). The command name in parentheses may itself hold ")" and spaces: the fields are
// read after the last ")". False when the text is not in that form.
bool ParseTaskStat(std::string_view text, long ticksPerSecond, ThreadInfo& info);

// Every thread listed in `taskDir` (default: this process's), ordered by tid. A thread that ends
// during the scan is left out; a directory that cannot be listed fails.
common::Result<std::vector<ThreadInfo>> ReadThreads(
    const std::filesystem::path& taskDir = "/proc/self/task");

// One line per thread: tid, state, CPU seconds, name; after a header line with the count.
std::string ThreadDumpText(const std::vector<ThreadInfo>& threads);

// The thread count, then one line per distinct name with how many threads carry it.
std::string ThreadSummaryText(const std::vector<ThreadInfo>& threads);

}  // namespace agent::http
