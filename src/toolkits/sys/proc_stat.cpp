/*
 * Parses /proc/stat into per-CPU tick counts and four system counters. ParseProcStat sends every
 * line whose first word starts with "cpu" to parseCpuFields. It sends the ctxt, processes,
 * procs_running and procs_blocked lines to their own fields. CurrentProcStat reads the file and
 * logs a read failure before passing it on.
 */
#include "toolkits/sys/proc_stat.h"

#include "common/split.h"
#include "log/log.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {

namespace {

// Field of column position 1..9; nullptr for positions counted only in Total.
uint64_t* FieldAt(CpuUsage& usage, size_t position) {
  switch (position) {
    case 1: return &usage.User;
    case 2: return &usage.Nice;
    case 3: return &usage.System;
    case 4: return &usage.Idle;
    case 5: return &usage.Iowait;
    case 6: return &usage.Irq;
    case 7: return &usage.SoftIrq;
    case 8: return &usage.Steal;
    case 9: return &usage.Guest;
    default: return nullptr;
  }
}

uint64_t* CounterNamed(ProcStat& stat, std::string_view name) {
  if (name == "ctxt") return &stat.Ctxt;
  if (name == "processes") return &stat.Processes;
  if (name == "procs_running") return &stat.ProcsRunning;
  if (name == "procs_blocked") return &stat.ProcsBlocked;
  return nullptr;
}

}  // namespace

CpuUsage parseCpuFields(const std::vector<std::string_view>& columns) {
  CpuUsage usage;
  for (size_t i = 0; i < columns.size(); ++i) {
    std::optional<uint64_t> value = ParseUint64(columns[i]);
    if (!value) {
      log::WARN("[funcs][parseCpuFields] strconv.ParseUint failed:",
                fmt::format("invalid counter \"{}\"", columns[i]));
      // A bad column is logged and left out of Total, and its field stays 0.
      continue;
    }
    usage.Total += *value;
    // Positions follow the column index even after a bad column. So "cpu 10 0 5 100" gives User
    // 10, System 5, Idle 100 and Total 115. A tenth or later column adds to Total only.
    if (uint64_t* field = FieldAt(usage, i + 1)) *field = *value;
  }
  return usage;
}

ProcStat ParseProcStat(std::string_view text) {
  ProcStat stat;
  common::ForEachLine(text, [&stat](std::string_view line) {
    std::vector<std::string_view> words = common::SplitFields(line);
    if (words.size() < 2) return;
    std::string_view name = words.front();
    if (name.size() >= 3 && name.substr(0, 3) == "cpu") {
      words.erase(words.begin());
      // A repeated cpu name keeps the fields of its last line.
      stat.Cpus.insert_or_assign(std::string(name), parseCpuFields(words));
    } else if (uint64_t* counter = CounterNamed(stat, name)) {
      *counter = ParseUint64(words[1]).value_or(0);
    }
  });
  return stat;
}

common::Result<ProcStat> CurrentProcStat(const std::filesystem::path& root) {
  const common::Result<std::string> text = ReadWholeFile(UnderRoot(root, "/proc/stat"));
  if (!text.ok()) {
    log::ERROR("[funcs][CurrentProcStat] read /proc/stat failed:", text.message());
    return text.status();
  }
  return ParseProcStat(*text);
}

}  // namespace agent::sys
