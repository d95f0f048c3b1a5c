// The host's processes as the process tools show them, read from <root>/proc (root "/" on the
// host, a fixture tree in tests): per process the figures of a `ps aux` line and the command line
// `pgrep -f` matches. One pass reads each process's stat, status and cmdline once; a process that
// ends during the pass is left out, as the tools leave it out.
//
// Reading a process's command line can block while that process's memory map is locked (a page
// fault stuck on a hung filesystem), as it blocks the tools: callers bound a pass
// (bounded_read.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace agent::sys {

// The command line as both tools show and match it: the arguments joined by spaces (trailing NUL
// bytes dropped, every other NUL and every line feed a space), other control characters as "?";
// a process without a command line (a kernel thread, a zombie) as "[<name>]", a zombie with
// " <defunct>" after it.
std::string CommandText(std::string_view rawCmdline, std::string_view name, bool zombie);

// One process, with the columns of its `ps aux` line that the agent reads.
struct PsProcess {
  std::string User;     // effective user's name; a name longer than 8 as its first 7 and "+";
                        // the uid in decimal when it has no name
  int32_t Pid = 0;
  double Cpu = 0;       // %CPU: CPU time (user + system) over the time since the process started,
                        // in tenths of a percent truncated; shown without the tenth from 100.0 on
  double Mem = 0;       // %MEM: resident memory over MemTotal, in tenths truncated, 99.9 at most
  uint64_t Vsz = 0;     // KiB (status VmSize)
  uint64_t Rss = 0;     // KiB (status VmRSS)
  std::string Command;  // CommandText

  bool operator==(const PsProcess&) const = default;
};

// The figures of one process, given its stat and status texts and its command line as read, the
// time since boot in seconds, the clock ticks per second and MemTotal in KiB; User is the
// effective uid in decimal (PsAux puts the name in its place). Fails when the stat text does not
// parse or the status text has no uid.
common::Result<PsProcess> ParsePsProcess(int32_t pid, std::string_view stat,
                                         std::string_view status, std::string_view cmdline,
                                         double uptime, long ticksPerSecond, uint64_t memTotalKiB);

// The processes of <root>/proc in pid order. Fails when <root>/proc cannot be listed or the time
// since boot, the memory total or the clock rate cannot be read.
common::Result<std::vector<PsProcess>> PsAux(const std::filesystem::path& root = "/");

// The line the tool prints for `p`, without the columns the agent does not read (TTY, STAT,
// START, TIME): "USER PID %CPU %MEM VSZ RSS COMMAND", separated by spaces.
std::string PsLine(const PsProcess& p);

// The processes of <root>/proc whose command line (CommandText, at most its first 4095 bytes)
// matches the POSIX extended regular expression `pattern`, in pid order, leaving out `self` (the
// caller, as the tool leaves out itself). Fails when the pattern does not compile or <root>/proc
// cannot be listed.
common::Result<std::vector<int32_t>> PgrepFull(const std::string& pattern, int32_t self,
                                               const std::filesystem::path& root = "/");

}  // namespace agent::sys
