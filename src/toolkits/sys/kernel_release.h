// The running kernel's release, such as "6.1.0-18-amd64": the disk statistics reader checks the
// line format of /proc/diskstats against it.
#pragma once

#include <string>

#include "common/status.h"

namespace agent::sys {

// The release field of uname(2), up to its first zero byte (at most 65 bytes). A failure of uname
// carries the system's error text.
common::Result<std::string> KernelRelease();

}  // namespace agent::sys
