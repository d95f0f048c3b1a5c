// Readers of any process's records under <root>/proc/<pid>/ (root "/" in production, a fixture
// tree in tests): the process list, the command line, the descriptors, the stat and status
// lines. The parsers are pure; the readers only read. Nothing is logged here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "toolkits/sys/self_stat.h"

namespace agent::sys {

// The ids of the entries of <root>/proc whose names are all digits, in ascending order.
common::Result<std::vector<int32_t>> ListPids(const std::filesystem::path& root = "/");

// True when <root>/proc/<pid> no longer exists: the process ended after it was listed.
bool PidGone(const std::filesystem::path& root, int32_t pid);

// The command line as its arguments: /proc/<pid>/cmdline split at NUL bytes, trailing NUL bytes
// dropped first. Empty for kernel threads and zombies.
std::vector<std::string> ParseCmdline(std::string_view raw);
common::Result<std::vector<std::string>> ReadCmdline(const std::filesystem::path& root,
                                                     int32_t pid);

// The entries of /proc/<pid>/fd whose link can be read: the open descriptors.
common::Result<int64_t> CountFdLinks(const std::filesystem::path& root, int32_t pid);

// /proc/<pid>/stat parsed (self_stat.h).
common::Result<PidStat> ReadPidStat(const std::filesystem::path& root, int32_t pid);

// The two fields of /proc/<pid>/status the state counts use.
struct PidStatus {
  std::string State;  // the first character of the "State:" value ("S" of "S (sleeping)")
  int64_t PPid = -1;  // "PPid:"; -1 when the line is missing or not a number
};
// State stays empty when the "State:" line is missing or has no value.
PidStatus ParsePidStatus(std::string_view text);
// Reads a whole status file with ReadWholeFile (ProcFiles reads many faster, proc_files.h).
common::Result<PidStatus> ReadPidStatus(const std::filesystem::path& root, int32_t pid);

// The boot time in Unix seconds from <root>/proc/stat.
common::Result<int64_t> ReadBootTime(const std::filesystem::path& root = "/");

// The kernel's clock ticks per second and page size (sysconf).
common::Result<long> TicksPerSecond();
common::Result<long> PageSize();

}  // namespace agent::sys
