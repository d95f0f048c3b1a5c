// The process state counts: how many of the host's processes are running, in uninterruptible
// sleep, sleeping and zombies.
#pragma once

#include <filesystem>

#include "funcs/mappers.h"

namespace agent::funcs {

// The counts of the host's processes in the states R, D, S and Z (children of pid 2, the kernel
// threads, left out), without tags; empty when <root>/proc cannot be listed.
MetricValues ProcessStatus(const std::filesystem::path& root = "/");

}  // namespace agent::funcs
