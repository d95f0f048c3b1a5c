/*
 * Keeps a lock-guarded table of per-process CPU percentages and fills it by sampling.
 * GetPIDCPUPercent reads a process's user and system time, sleeps one second of the clock and
 * reads again. UpdateProcessStat samples the agent itself and the single updater found by getPid.
 * UpdateCommonProcessStat samples every listed process whose ps line holds a watched name. Samples
 * run one after another, so a pass takes about a second per sampled process. Writers go through
 * Set under the exclusive lock and readers through Find under the shared lock.
 */
#include "funcs/process_cpu.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "log/log.h"
#include "toolkits/sys/pid_info.h"
#include "toolkits/sys/proc_text.h"
#include "toolkits/sys/process_table.h"

namespace agent::funcs {
namespace {

// User and system time of `pid` in seconds.
common::Result<double> cpuSeconds(const std::filesystem::path& root, int32_t pid, long ticks) {
  // A failed stat read passes its status on unchanged; `ticks` turns clock ticks into seconds.
  const common::Result<sys::PidStat> stat = sys::ReadPidStat(root, pid);
  if (!stat.ok()) return stat.status();
  return sys::CpuSeconds(*stat, ticks);
}

}  // namespace

void ProcessCpuMap::Set(int32_t pid, double percent) {
  // The exclusive lock keeps Find from reading the map while an insert may rehash it.
  std::unique_lock lock(GProcessCPUMapLocker);
  GProcessCPUMap[pid] = percent;
}

std::optional<double> ProcessCpuMap::Find(int32_t pid) const {
  // Several lookups may share the lock; the value is returned by copy, so nothing points into the
  // map after unlock.
  std::shared_lock lock(GProcessCPUMapLocker);
  auto it = GProcessCPUMap.find(pid);
  if (it == GProcessCPUMap.end()) return std::nullopt;
  return it->second;
}

common::Result<double> getProcessStat(const ProcessCpuMap& table, int32_t pid) {
  if (std::optional<double> percent = table.Find(pid)) return *percent;
  log::ERROR("[funcs][getProcessStat] Pid is not existed.\n");
  return common::Failure("[getProcessStat] GProcessCPUMap no this pid");
}

void addProcessStat(ProcessCpuMap& table, int32_t pid, double percent) { table.Set(pid, percent); }

double GetPIDCPUPercent(const common::Clock& clock, std::stop_token token, int32_t pid,
                        const std::filesystem::path& root) {
  const common::Result<long> ticks = sys::TicksPerSecond();
  // A failed tick rate is folded into `before` so one error path logs both failures. Below, *ticks
  // is read only after `before` succeeded, which implies ticks.ok().
  common::Result<double> before =
      ticks.ok() ? cpuSeconds(root, pid, *ticks) : common::Result<double>(ticks.status());
  if (!before.ok()) {
    log::ERRORF("[funcs][GetPIDCPUPercent] Get process error: {} \n", before.message());
    return 0;
  }
  // The elapsed time is measured rather than assumed to be one second, so a late wake-up does not
  // inflate the result. For example, 0.5 s of CPU over 1.25 s elapsed gives 40.
  const common::Clock::MonoTime start = clock.Monotonic();
  // False means the token was stopped; 0 is returned without logging.
  if (!clock.SleepFor(token, std::chrono::seconds(1))) return 0;
  const common::Result<double> after = cpuSeconds(root, pid, *ticks);
  if (!after.ok()) {
    log::ERRORF("[funcs][GetPIDCPUPercent] Get process percent error: {} \n", after.message());
    return 0;
  }
  const double elapsed = std::chrono::duration<double>(clock.Monotonic() - start).count();
  return sys::CpuPercent(*after - *before, elapsed);
}

common::Result<std::string> ParsePgrepOutput(std::string_view output) {
  // Example: " 1234\n" trims to "1234" and passes; "12\n34\n" trims to "12\n34", which still holds
  // a newline, so it fails as multiple.
  const std::string_view pid = sys::TrimSpace(output);
  if (pid.empty()) return common::Failure("process not exist");
  if (pid.find('\n') != std::string_view::npos) return common::Failure("multiple process");
  return std::string(pid);
}

common::Result<std::string> getPid(const sys::BoundedRead& reads,
                                   const std::filesystem::path& root) {
  // The agent's own pid is handed to the match so that the agent is left out of it.
  const int32_t self = static_cast<int32_t>(::getpid());
  const common::Result<std::vector<int32_t>> pids = reads.Run<std::vector<int32_t>>(
      "match " + (root / "proc").string(),
      [self, root] { return sys::PgrepFull(kUpdaterPattern, self, root); });
  if (!pids.ok()) return pids.status();
  std::string output;
  // The pids are joined one per line so that ParsePgrepOutput decides the outcome: no pid fails,
  // and more than one fails.
  for (int32_t pid : *pids) output += std::to_string(pid) + "\n";
  return ParsePgrepOutput(output);
}

void UpdateProcessStat(const common::Clock& clock, std::stop_token token, ProcessCpuMap& table,
                       const sys::BoundedRead& reads) {
  const int32_t self = static_cast<int32_t>(::getpid());
  const double own = GetPIDCPUPercent(clock, token, self);
  // The stop check comes after the measurement because a stopped sample returns 0, which is not a
  // reading. A failed read's 0 is still stored.
  if (token.stop_requested()) return;
  addProcessStat(table, self, own < 0 ? 0 : own);

  const common::Result<std::string> updater = getPid(reads);
  if (!updater.ok()) return;
  const std::optional<uint64_t> pid = sys::ParseUint64(*updater);
  // The text must parse as unsigned and fit int32_t; otherwise the updater is not sampled.
  if (!pid || *pid > INT32_MAX) return;
  const double percent = GetPIDCPUPercent(clock, token, static_cast<int32_t>(*pid));
  if (!token.stop_requested()) addProcessStat(table, static_cast<int32_t>(*pid), percent);
}

void UpdateCommonProcessStat(const common::Clock& clock, std::stop_token token,
                             ProcessCpuMap& table, const WatchLists& watch,
                             const sys::BoundedRead& reads, const std::filesystem::path& root) {
  const std::shared_ptr<const WatchItems> items = watch.Get();
  // The names are checked first so that a list holding only empty names skips the process listing
  // entirely.
  const bool looking = std::any_of(
      items->MonitorProcesses.begin(), items->MonitorProcesses.end(),
      [](const orvex3::MonitorProcess& process) { return !process.processname().empty(); });
  if (!looking) return;
  const std::string source = (root / "proc").string();
  const common::Result<std::vector<sys::PsProcess>> ps = reads.Run<std::vector<sys::PsProcess>>(
      "read " + source, [root] { return sys::PsAux(root); });
  if (!ps.ok()) {
    log::ERRORF("[sys][getCmdOutBytes] read {} failed, error:{}", source, ps.message());
    return;
  }
  std::vector<std::string> lines;
  lines.reserve(ps->size());
  // The lines are built once and kept in step with *ps, so lines[i] belongs to (*ps)[i].Pid.
  for (const sys::PsProcess& p : *ps) lines.push_back(sys::PsLine(p));
  for (const orvex3::MonitorProcess& process : items->MonitorProcesses) {
    if (process.processname().empty()) continue;
    for (size_t i = 0; i < lines.size(); ++i) {
      // This is a substring match anywhere in the line. A pid matched by two watched names is
      // sampled twice, and the later value overwrites the earlier.
      if (lines[i].find(process.processname()) == std::string::npos) continue;
      const double percent = GetPIDCPUPercent(clock, token, (*ps)[i].Pid, root);
      // Each match blocks for one second. The stop check precedes the store so that a cut-short
      // sample's 0 is not written.
      if (token.stop_requested()) return;
      addProcessStat(table, (*ps)[i].Pid, percent);
    }
  }
}

}  // namespace agent::funcs
