// The memory figures of the agent process for the diagnostic "heap" route: what glibc's malloc
// holds (mallinfo2) and what the kernel counts (/proc/self/status). This is a summary, not a
// per-allocation heap profile: the agent does not link a sampling allocator.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace agent::http {

// The "Vm*", "Rss*" and "Threads" lines of a /proc/<pid>/status text, in their order, each
// "name: value" with the value's spacing collapsed.
std::string StatusMemoryLines(std::string_view statusText);

// The whole answer: malloc figures in bytes, then the status lines of `statusFile` (or a line
// saying why they are missing).
std::string HeapFiguresText(const std::filesystem::path& statusFile = "/proc/self/status");

}  // namespace agent::http
