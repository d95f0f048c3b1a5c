// The top-processes collector: the five busiest processes as `top` ranks them (toolkits/sys/top.h).
// Called as funcs::Top: the runner argument makes sys::Top a candidate too.
#pragma once

#include <filesystem>

#include "funcs/mappers.h"
#include "toolkits/sys/shell.h"

namespace agent::funcs {

// Per entry, tagged "pid=<pid>,process=<name>,user=<user>": "sys.host.topprocess.cpu.usage",
// "sys.host.topprocess.memory.usage", "sys.host.topprocess.open.file"; sets the three top
// gauges and removes their series of processes no longer among the five. A failed `top` run is
// logged and gives an empty list (and no series). Per-process files are read under `root`.
MetricValues Top(const sys::ShellRunner& run, const std::filesystem::path& root = "/");

}  // namespace agent::funcs
