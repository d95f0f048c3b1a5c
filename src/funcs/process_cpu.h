// The process CPU table and its two samplers.
//
// ProcessCpuMap (the table GProcessCPUMap with its reader-writer lock GProcessCPUMapLocker) maps
// a process id to its CPU share in percent of one CPU, as GetPIDCPUPercent measured it last.
// Entries are added or overwritten by the samplers and never removed. The owner keeps one table
// in Histories; the samplers write it, the watched-process and self collectors read it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/status.h"
#include "funcs/watch_lists.h"
#include "toolkits/sys/bounded_read.h"

namespace agent::funcs {

class ProcessCpuMap {
 public:
  // Stores (or overwrites) the entry of `pid` under the write lock.
  void Set(int32_t pid, double percent);
  // The entry of `pid` under the read lock.
  std::optional<double> Find(int32_t pid) const;

 private:
  mutable std::shared_mutex GProcessCPUMapLocker;  // guards GProcessCPUMap
  std::unordered_map<int32_t, double> GProcessCPUMap;
};

// The entry of `pid`; without one logs "[funcs][getProcessStat] Pid is not existed." (ERROR)
// and fails with "[getProcessStat] GProcessCPUMap no this pid".
common::Result<double> getProcessStat(const ProcessCpuMap& table, int32_t pid);
void addProcessStat(ProcessCpuMap& table, int32_t pid, double percent);

// The CPU share of `pid` over one second of `clock`: its user and system time read from
// <root>/proc/<pid>/stat before and after, over the time elapsed, times 100 (above 100 when it
// used several CPUs), with two decimals. A failure is logged and gives 0; so does a stop of
// `token` during the second (then nothing is logged).
double GetPIDCPUPercent(const common::Clock& clock, std::stop_token token, int32_t pid,
                        const std::filesystem::path& root = "/");

// The time limit of a pass over the host's processes (the updater lookup, the common-process
// sampler's listing), as the command runner's.
inline constexpr std::chrono::milliseconds kProcessPassTimeout{3000};

// The command line by which the updater program is found, and the one lookup of it.
inline constexpr const char* kUpdaterPattern = "agent-update/bin/agent-update";

// The pid text of the matching pids, one per line: trimmed, "process not exist" when empty,
// "multiple process" when it holds more than one line.
common::Result<std::string> ParsePgrepOutput(std::string_view output);

// The processes of <root>/proc whose command line matches kUpdaterPattern (sys::PgrepFull, the
// agent itself left out), read under `reads`, as ParsePgrepOutput of their pids. A pass that
// fails or times out fails with its error.
common::Result<std::string> getPid(const sys::BoundedRead& reads,
                                   const std::filesystem::path& root = "/");

// The process sampler: measures the agent itself (stored as 0 when negative) and the updater when
// getPid finds exactly one, each for one second.
void UpdateProcessStat(const common::Clock& clock, std::stop_token token, ProcessCpuMap& table,
                       const sys::BoundedRead& reads);

// The common-process sampler: lists the host's processes as `ps aux` shows them (sys::PsAux under
// `reads`; a failure is logged as "[sys][getCmdOutBytes] read <root>/proc failed, error:%s" and
// ends the pass) and measures, one after the other, the pid of every process whose line
// (sys::PsLine) holds the name of a watched process in `watch`, each for one second. Watched
// entries with an empty name are passed over (every line holds the empty name); with no other
// entry the processes are not listed at all, which gives the same (no measurement) for less.
// Returns early when `token` is stopped.
void UpdateCommonProcessStat(const common::Clock& clock, std::stop_token token,
                             ProcessCpuMap& table, const WatchLists& watch,
                             const sys::BoundedRead& reads,
                             const std::filesystem::path& root = "/");

}  // namespace agent::funcs
