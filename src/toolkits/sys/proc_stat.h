// Reader of /proc/stat: the kernel's cumulative CPU time counters per CPU, plus the context
// switch and process counters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace agent::sys {

// Counters of one "cpu..." line, in the kernel's clock ticks.
struct CpuUsage {
  uint64_t User = 0;     // column 1
  uint64_t Nice = 0;     // column 2
  uint64_t System = 0;   // column 3
  uint64_t Idle = 0;     // column 4
  uint64_t Iowait = 0;   // column 5
  uint64_t Irq = 0;      // column 6
  uint64_t SoftIrq = 0;  // column 7
  uint64_t Steal = 0;    // column 8
  uint64_t Guest = 0;    // column 9
  uint64_t Total = 0;    // sum of every column that parsed, columns 10 and beyond included

  bool operator==(const CpuUsage&) const = default;
};

// One sample of /proc/stat. `Cpus` holds the aggregate line under "cpu" and one entry per CPU
// under the kernel's name ("cpu0", "cpu1", ...).
struct ProcStat {
  std::map<std::string, CpuUsage, std::less<>> Cpus;
  uint64_t Ctxt = 0;
  uint64_t Processes = 0;
  uint64_t ProcsRunning = 0;
  uint64_t ProcsBlocked = 0;
};

// Parses the columns after the CPU name. A column that is not an unsigned decimal number is
// logged as a warning and skipped: it adds nothing to Total and leaves its field 0.
CpuUsage parseCpuFields(const std::vector<std::string_view>& columns);

// Parses the text of /proc/stat (lines with fewer than two words are ignored; a later line with
// the same CPU name replaces the earlier one; unparsable counters of the four named lines are 0).
ProcStat ParseProcStat(std::string_view text);

// Reads and parses <root>/proc/stat. A read failure is logged as
// "[funcs][CurrentProcStat] read /proc/stat failed: ..." and passed on.
common::Result<ProcStat> CurrentProcStat(const std::filesystem::path& root = "/");

}  // namespace agent::sys
