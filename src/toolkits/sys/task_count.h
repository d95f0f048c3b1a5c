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

// How the threads of one process are counted.
enum class TaskCounting {
  // One fstatat of <pid>/task: the kernel gives that directory two links plus one per thread.
  // A task directory whose link count is below three (not procfs, or a process in the middle of
  // being reaped) is listed instead, so a tree of plain files under a test root still counts.
  kLinkCount,
  // Lists every <pid>/task directory and counts the names that begin with a digit.
  kListing,
};

// Reads <root>/proc/sys/kernel/pid_max and counts the threads of every entry of <root>/proc whose
// name begins with a digit, each from its <pid>/task directory (see TaskCounting; both give the
// same count on procfs). A process that ended during the scan (its task directory is gone) is
// skipped. Any other failure (pid_max unreadable or not a number, /proc or a task directory
// unreadable) fails the whole count, logged with the "[sys]" tag where the failure is a listing.
common::Result<Process> ProcessPercentThread(const std::filesystem::path& root = "/",
                                             TaskCounting counting = TaskCounting::kLinkCount);

}  // namespace agent::sys
