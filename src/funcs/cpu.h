// CPU percentages from /proc/stat: a sampler (UpdateCpuStat, once a second in the history task)
// keeps the two newest samples; the collector (CpuMetrics) derives per-CPU and whole-host
// percentages from them. Each value therefore describes the last second or so before the
// collection, not the whole collection interval.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "funcs/mappers.h"
#include "toolkits/sys/proc_stat.h"

namespace agent::funcs {

// A sample as kept in the history. A record is never changed once it is in the history, so a
// reference handed out by GetProcStats stays valid and consistent after the lock is released.
using ProcStatRef = std::shared_ptr<const sys::ProcStat>;

// The counters of one CPU in the two newest samples.
struct CpuCounterPair {
  sys::CpuUsage newest;
  sys::CpuUsage previous;
};

// The two newest /proc/stat samples (procStatHistory) and the reader-writer lock guarding them
// (psLock). Every member takes the lock itself; none calls out while holding it.
class CpuStatHistory {
 public:
  // Pushes a new sample: when both slots are filled, a CPU whose Total equals its Total in the
  // newest sample (no tick counted since) keeps its last counter pair, so its percentages stay
  // those of its last non-empty interval; then slot 1 takes slot 0 and slot 0 the new sample.
  void Push(sys::ProcStat sample);

  // True once two samples have been pushed.
  bool Prepared() const;

  // Both slots, newest first; either may be null.
  std::array<ProcStatRef, 2> Slots() const;

  // The CPU names of the newest sample ("cpu" for the whole host, then "cpu0", ...).
  std::vector<std::string> CpuNames() const;

  // The counter pair of one CPU; std::nullopt when either sample lacks that CPU (fewer than two
  // samples, or a CPU brought online or taken offline between them).
  std::optional<CpuCounterPair> Pair(std::string_view cpu) const;

 private:
  mutable std::shared_mutex psLock;
  std::array<ProcStatRef, 2> procStatHistory;  // [0] newest, [1] the one before
};

// Takes one sample of <root>/proc/stat into `history` (the sampler of the history task). A failed
// sample (logged by the reader) leaves the history unchanged and is returned.
common::Status UpdateCpuStat(CpuStatHistory& history, const std::filesystem::path& root = "/");

// history.Prepared() and history.Slots(), for the local HTTP interface.
bool CpuPrepared(const CpuStatHistory& history);
std::array<ProcStatRef, 2> GetProcStats(const CpuStatHistory& history);

// The ten percentages of one CPU over one counter pair. Differences are taken on the unsigned
// counters; every value is NaN when Total did not move. An iowait counter that stepped
// backwards gives iowait 0 and a warning.
struct CpuPercents {
  double usage = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, user = 0, nice = 0, system = 0,
         steal = 0, guest = 0;
  bool HasNaN() const;
};
CpuPercents CpuPercentsOf(const CpuCounterPair& pair);

// The percentage functions over `history`, each under the read lock for its own computation.
// NaN when the CPU has no counter pair.
double cpuUsage(const CpuStatHistory& history, std::string_view cpu);
double cpuIdleUsage(const CpuStatHistory& history, std::string_view cpu);
double cpuIowait(const CpuStatHistory& history, std::string_view cpu);
double cpuIrq(const CpuStatHistory& history, std::string_view cpu);
double cpuSoftIrq(const CpuStatHistory& history, std::string_view cpu);
double cpuUser(const CpuStatHistory& history, std::string_view cpu);
double cpuNice(const CpuStatHistory& history, std::string_view cpu);
double cpuSystem(const CpuStatHistory& history, std::string_view cpu);
double cpuSteal(const CpuStatHistory& history, std::string_view cpu);
double cpuGuest(const CpuStatHistory& history, std::string_view cpu);

// The CPU collector over `history`: empty until two samples exist. For every CPU of the newest
// sample, ten values tagged "cpu=<name>" from one consistent counter pair (a CPU with a NaN
// percentage is logged and left out; a CPU without a pair is left out for this collection),
// then the four softirq threshold counts (CPUs at or above 50, 70, 85, 90 percent, the
// whole-host line not counted). Sets the fourteen CPU gauges. The CPU group's collector (the
// group table binds it to the owner's history).
MetricValues CpuMetrics(const CpuStatHistory& history);

}  // namespace agent::funcs
