// The running kernel's release, such as "6.1.0-18-amd64": the disk statistics reader checks the
// line format of /proc/diskstats against it.
#pragma once

#include <optional>
#include <string>

namespace agent::sys {

// The release field of uname(2), up to its first zero byte (at most 65 bytes). std::nullopt with
// *error set when uname fails.
std::optional<std::string> KernelRelease(std::string* error = nullptr);

}  // namespace agent::sys
