// Task-count collector: every thread of every process on the host, against pid_max.
#pragma once

#include <filesystem>

#include "funcs/mappers.h"

namespace agent::funcs {

// Counts the tasks under <root>/proc and returns sys.host.process.count.percent, then
// sys.host.process.count. Sets no gauge. A failure (for example a process that ended during the
// scan) is logged and gives an empty list; the next collection is independent.
MetricValues ProcessPercent(const std::filesystem::path& root);
CollectorResult ProcessPercent();

}  // namespace agent::funcs
