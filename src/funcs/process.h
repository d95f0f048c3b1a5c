// The watched-process collector.
//
// ProcessMetricsSafe reports, for each watched process, whether it runs and, per running
// instance, its descriptors, age, CPU, memory share and resident memory. The tag of these values
// names the instance's pid until a name has seen more than kNewPidThreshold new pids since its
// record was made or last recovered; then the record sleeps and the values carry pid -1 (for 180
// seconds after the last sleep mark, also after recovery), so that a restarting process does not
// create a new series per restart. The gauges always carry the real pid, and hold the series of
// the last pass only: a pid that is no longer reported (it ended, or its entry left the list)
// loses its series at the next pass.
//
// The history records live in a ProcessDataMap that the caller owns (one per collector, kept
// between collections; only the collector touches it, from its group's task).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/ttl_cache.h"
#include "funcs/mappers.h"
#include "funcs/process_cpu.h"
#include "funcs/watch_lists.h"

namespace agent::funcs {

// More new pids than this since creation or recovery put a record to sleep.
inline constexpr int kNewPidThreshold = 5;
// Seconds after the last sleep mark during which the tags carry pid -1.
inline constexpr int64_t kSleepTagSeconds = 180;

// "cmd" for 1, "arg" for 2, "" for any other type.
std::string ProcessTypeName(int32_t type);

// The history of one watched name.
struct ProcHistoryWithName {
  ProcHistoryWithName(std::string name, int32_t type);

  std::string Name;
  int32_t Type = 0;
  std::string Tag;  // the tag the next values carry
  // Pids seen for this name: each expires 1 hour after it was last seen, purged every 2 hours.
  common::TtlCache<int32_t, bool> ThreadsMap{3600, 7200};
  int64_t sleepTime = 0;  // Unix seconds of the last sleep mark; 0 when never
  int newThreadNum = 0;   // pids seen for the first time since creation or the last recovery
  bool status = true;     // true: tags carry the real pid; false: sleeping
  bool newCreate = true;  // true until the second collection that uses the record

  // Updates the record for one matching pid at `now`; counts the pid into `stable` when the
  // record sleeps and had seen the pid before.
  void setProcRecord(int& stable, int32_t pid, int64_t now);
};

// Records by watched name: 8 hours after the last store, purged every 24 hours.
class ProcessDataMap : public common::TtlCache<std::string, std::shared_ptr<ProcHistoryWithName>> {
 public:
  ProcessDataMap() : TtlCache(8 * 3600, 24 * 3600) {}
};

// The stored record of `process` (its sleep mark renewed at `now` when it has seen more than
// kNewPidThreshold new pids), or a new one that is not stored yet.
std::shared_ptr<ProcHistoryWithName> getProcRecordByName(ProcessDataMap& records,
                                                         const orvex3::MonitorProcess& process,
                                                         int64_t now);

// One process's command line in the two forms the watched entries are matched against, made
// once per pass and matched against every entry.
struct WatchedCmdline {
  int32_t pid = 0;
  bool empty = true;      // no arguments at all (kernel threads, zombies): never matches
  std::string command;    // the last path component of the first argument
  bool hasArgs = false;   // there are arguments after the first
  std::string args;       // the arguments after the first, joined with single spaces
};

// The matching forms of a command line (its arguments). A single argument holding spaces (a
// rewritten title) counts as its space-separated parts.
WatchedCmdline ToWatchedCmdline(int32_t pid, std::vector<std::string> cmdline);

// Whether a command line matches a watched entry. Type 1: the command equals the name. Type 2:
// the name occurs in the arguments after the first. An empty command line never matches.
bool MatchesWatched(const orvex3::MonitorProcess& process, const WatchedCmdline& cmdline);
bool MatchesWatched(const orvex3::MonitorProcess& process, std::vector<std::string> cmdline);

// The command lines of `pids` (in that order) under `root`, each read once. A process that ended
// after it was listed is passed over; any other read failure fails the whole read.
common::Result<std::vector<WatchedCmdline>> ReadWatchedCmdlines(const std::vector<int32_t>& pids,
                                                                const std::filesystem::path& root);

// The pids of `cmdlines` (in that order) that match `process`.
std::vector<int32_t> MatchingPids(const orvex3::MonitorProcess& process,
                                  const std::vector<WatchedCmdline>& cmdlines);

// ReadWatchedCmdlines, then MatchingPids: the pids among `pids` that match `process`.
common::Result<std::vector<int32_t>> getInfoByProcName(const orvex3::MonitorProcess& process,
                                                       const std::vector<int32_t>& pids,
                                                       const std::filesystem::path& root);

// The watched-process collector over `watched` at `now` (Unix seconds), reading <root>/proc and
// the CPU table; sets the process gauges and removes the series of pids it no longer reports.
MetricValues ProcessMetricsSafe(ProcessDataMap& records,
                                const std::vector<orvex3::MonitorProcess>& watched,
                                const ProcessCpuMap& cpu, int64_t now,
                                const std::filesystem::path& root = "/");

}  // namespace agent::funcs
