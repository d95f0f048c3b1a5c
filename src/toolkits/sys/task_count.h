// Task count of the host: every thread of every process under /proc, against the kernel's
// pid_max.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/status.h"

namespace agent::sys {

struct Process {
  double Count = 0;        // tasks (threads) counted, each once
  double UsedPercent = 0;  // Count * 100 / pid_max
};

// Reads <root>/proc/sys/kernel/pid_max and lists <root>/proc/<pid>/task for every entry of
// <root>/proc whose name begins with a digit. A process that ended during the scan (its task
// directory is gone) is skipped. Any other failure (pid_max unreadable or not a number, /proc or
// a task directory unlistable) fails the whole count, logged with the "[sys]" tag where the
// failure is a listing.
common::Result<Process> ProcessPercentThread(const std::filesystem::path& root = "/");

}  // namespace agent::sys
