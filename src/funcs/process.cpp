/*
 * Reports watched processes by matching each configured name against the command lines of all
 * pids. ProcessMetricsSafe reads the pid list, the command lines and the host facts once per pass.
 * For each watched entry it then finds the matching pids, measures each one, emits values and sets
 * gauges labelled by name and pid. A per-name ProcHistoryWithName record tracks the pids it has
 * seen and switches its tag to pid -1 when too many new pids appear; the record is stored back at
 * the end of its entry. forgetUnreported then removes the gauge series this pass did not set.
 */
#include "funcs/process.h"

#include <fmt/format.h>

#include <set>

#include "common/split.h"
#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/meminfo.h"
#include "toolkits/sys/pid_info.h"

namespace agent::funcs {
namespace {

// Joins args[from..] with single spaces; a from at or past the end gives "".
std::string joinArgs(const std::vector<std::string>& args, size_t from) {
  std::string text;
  for (size_t i = from; i < args.size(); ++i) {
    if (i > from) text += ' ';
    text += args[i];
  }
  return text;
}

// The last path component as the shell's basename gives it: trailing "/" removed, "" -> ".",
// "/" -> "/".
std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What one collection reads of the host once, for all pids.
struct HostFacts {
  common::Result<int64_t> bootTime = common::Failure("not read");
  common::Result<long> ticks = common::Failure("not read");
  common::Result<long> pageSize = common::Failure("not read");
  common::Result<uint64_t> memTotalBytes = common::Failure("not read");
};

HostFacts readHostFacts(const std::filesystem::path& root) {
  HostFacts facts;
  facts.bootTime = sys::ReadBootTime(root);
  facts.ticks = sys::TicksPerSecond();
  facts.pageSize = sys::PageSize();
  const common::Result<sys::Mem> mem = sys::MemInfo(root);
  if (!mem.ok()) {
    facts.memTotalBytes = mem.status();
  } else if (mem->MemTotal == 0) {
    facts.memTotalBytes = common::Failure("MemTotal is 0");
  } else {
    // MemTotal is in kibibytes, so times 1024 gives bytes; a zero total is stored as a failure, so
    // the memory percentage never divides by zero.
    facts.memTotalBytes = mem->MemTotal * 1024;
  }
  return facts;
}

// The first failure among `statuses`, or ok.
common::Status firstFailure(std::initializer_list<common::Status> statuses) {
  // The earliest failing status in the list is the one returned, so a pid's own stat failure is
  // reported ahead of host failures.
  for (const common::Status& s : statuses) {
    if (!s.ok()) return s;
  }
  return {};
}

// The measures of one pid, each a value or why it is missing.
struct PidMeasures {
  common::Result<double> openFiles = common::Failure("not read");
  common::Result<double> etime = common::Failure("not read");
  common::Result<double> memoryPercent = common::Failure("not read");
  common::Result<double> rss = common::Failure("not read");
};

PidMeasures measure(int32_t pid, int64_t now, const HostFacts& host,
                    const std::filesystem::path& root) {
  PidMeasures m;
  const common::Result<int64_t> fds = sys::CountFdLinks(root, pid);
  // Open files are the count of the pid's descriptor links, kept as a failure when that count
  // cannot be read.
  m.openFiles = fds.ok() ? common::Result<double>(static_cast<double>(*fds)) : fds.status();

  const common::Result<sys::PidStat> stat = sys::ReadPidStat(root, pid);
  if (common::Status failed = firstFailure({stat.status(), host.bootTime.status(),
                                            host.ticks.status()});
      !failed.ok()) {
    m.etime = failed;
  } else {
    // StartMillis divided by 1000 gives the start in whole seconds, which is subtracted from now.
    m.etime = static_cast<double>(now - sys::StartMillis(*stat, *host.bootTime, *host.ticks) / 1000);
  }
  if (common::Status failed = firstFailure({stat.status(), host.pageSize.status()}); !failed.ok()) {
    m.rss = failed;
    m.memoryPercent = failed;
    // Without a stat or a page size, neither rss nor the percentage can be computed, so both carry
    // the same failure.
    return m;
  }
  // Rss is counted in pages; example: 2500 pages of 4096 bytes give 10240000 bytes.
  const uint64_t rssBytes = stat->Rss * static_cast<uint64_t>(*host.pageSize);
  m.rss = static_cast<double>(rssBytes);
  if (!host.memTotalBytes.ok()) {
    m.memoryPercent = host.memTotalBytes.status();
  } else {
    // Computed in double, narrowed to float and widened back; example: 10240000 of 8192000000
    // bytes gives 0.125.
    m.memoryPercent = static_cast<double>(static_cast<float>(
        100 * static_cast<double>(rssBytes) / static_cast<double>(*host.memTotalBytes)));
  }
  return m;
}

// Removes the series of the watched-process gauges that this pass did not set: their pid ended or
// their entry left the list. A name whose processes could not be read keeps its series: the pass
// could not tell whether they still run.
void forgetUnreported(const std::set<metrics::GaugeVec::LabelValues>& reported,
                      const std::set<std::string>& undecided) {
  const HostGauges& g = Gauges();
  for (const GaugePtr& gauge : {g.processOpenFile, g.processEtime, g.processCpuUsage,
                                g.processMemoryUsage, g.processRss, g.processAlive}) {
    gauge->DeleteIf([&](const metrics::GaugeVec::LabelValues& labels) {
      // A series survives when it was set this pass or when its first label, the process name, is
      // undecided; with both sets empty, every series of these six gauges is removed.
      return !reported.contains(labels) && !undecided.contains(labels.front());
    });
  }
}

}  // namespace

std::string ProcessTypeName(int32_t type) {
  switch (type) {
    case kProcessTypeCmd: return "cmd";
    case kProcessTypeArg: return "arg";
    default: return "";
  }
}

ProcHistoryWithName::ProcHistoryWithName(std::string name, int32_t type)
    : Name(std::move(name)),
      Type(type),
      Tag(fmt::format("process={},type={}", Name, ProcessTypeName(Type))) {}

void ProcHistoryWithName::setProcRecord(int& stable, int32_t pid, int64_t now) {
  const std::string type = ProcessTypeName(Type);
  // While status is set, the tag names this pid; this runs once per matched pid before that pid's
  // values are built, so those values carry their own pid unless the sleep rule below applies.
  if (status) Tag = fmt::format("process={},pid={},type={}", Name, pid, type);
  // Only an existing record counts: while status is set, a pid not yet in ThreadsMap adds to
  // newThreadNum; while status is cleared, a pid already there adds to stable.
  if (!newCreate) {
    const bool known = ThreadsMap.Contains(pid, now);
    if (status && !known) ++newThreadNum;
    if (!status && known) ++stable;
  }
  ThreadsMap.Set(pid, true, now);
  // For kSleepTagSeconds after sleepTime, the tag reports pid -1 whatever status is.
  if (now - sleepTime < kSleepTagSeconds) {
    Tag = fmt::format("process={},pid={},type={}", Name, -1, type);
  }
}

std::shared_ptr<ProcHistoryWithName> getProcRecordByName(ProcessDataMap& records,
                                                         const orvex3::MonitorProcess& process,
                                                         int64_t now) {
  std::optional<std::shared_ptr<ProcHistoryWithName>> found =
      records.Get(process.processname(), now);
  // A name not in records gets a fresh record, which is kept only by ProcessMetricsSafe's
  // records.Set at the end of the entry.
  if (!found) {
    return std::make_shared<ProcHistoryWithName>(process.processname(), process.processtype());
  }
  ProcHistoryWithName& record = **found;
  record.newCreate = false;
  // After too many new pids, the tag switches to pid -1, status clears and sleepTime starts the
  // period checked in setProcRecord; ProcessMetricsSafe sets status again once all matched pids
  // are stable.
  if (record.newThreadNum > kNewPidThreshold) {
    record.Tag = fmt::format("pid={},process={},type={}", -1, record.Name,
                             ProcessTypeName(record.Type));
    record.status = false;
    record.sleepTime = now;
    log::INFOF(
        "[funcs][getProcRecordByName] thread num more than threshold: {}, process tag be set as "
        "-1, name: {}\n",
        kNewPidThreshold, record.Name);
  }
  return *found;
}

WatchedCmdline ToWatchedCmdline(int32_t pid, std::vector<std::string> cmdline) {
  WatchedCmdline watched;
  watched.pid = pid;
  // An empty command line returns with only pid set.
  if (cmdline.empty()) return watched;
  if (cmdline.size() == 1) {
    // A single argument holding spaces is split into words; example: {"/usr/sbin/sshd -D"} gives
    // command "sshd" and args "-D".
    std::vector<std::string_view> parts = common::Split(cmdline[0], ' ');
    if (parts.size() > 1) cmdline = std::vector<std::string>(parts.begin(), parts.end());
  }
  watched.empty = false;
  watched.command = baseName(cmdline[0]);
  watched.hasArgs = cmdline.size() > 1;
  if (watched.hasArgs) watched.args = joinArgs(cmdline, 1);
  return watched;
}

bool MatchesWatched(const orvex3::MonitorProcess& process, const WatchedCmdline& cmdline) {
  if (cmdline.empty) return false;
  // Type cmd needs the exact base name; type arg needs the name anywhere inside the joined
  // arguments, so "-D" matches "-D -e".
  if (process.processtype() == kProcessTypeCmd) return cmdline.command == process.processname();
  if (process.processtype() == kProcessTypeArg && cmdline.hasArgs) {
    return cmdline.args.find(process.processname()) != std::string::npos;
  }
  return false;
}

bool MatchesWatched(const orvex3::MonitorProcess& process, std::vector<std::string> cmdline) {
  return MatchesWatched(process, ToWatchedCmdline(0, std::move(cmdline)));
}

common::Result<std::vector<WatchedCmdline>> ReadWatchedCmdlines(const std::vector<int32_t>& pids,
                                                                const std::filesystem::path& root) {
  std::vector<WatchedCmdline> cmdlines;
  cmdlines.reserve(pids.size());
  for (int32_t pid : pids) {
    common::Result<std::vector<std::string>> cmdline = sys::ReadCmdline(root, pid);
    if (!cmdline.ok()) {
      // A pid that ended between listing and reading is skipped; any other read failure fails the
      // whole list.
      if (sys::PidGone(root, pid)) continue;
      return cmdline.status();
    }
    if (log::Enabled(log::Level::Debug) && !cmdline->empty()) {
      log::DEBUGF("getInfoByProcName pid:{}, cmdline:[{}], cmd:{}, arg:[{}]", pid,
                  joinArgs(*cmdline, 0), cmdline->front(), joinArgs(*cmdline, 1));
    }
    cmdlines.push_back(ToWatchedCmdline(pid, std::move(*cmdline)));
  }
  return cmdlines;
}

std::vector<int32_t> MatchingPids(const orvex3::MonitorProcess& process,
                                  const std::vector<WatchedCmdline>& cmdlines) {
  std::vector<int32_t> matched;
  for (const WatchedCmdline& cmdline : cmdlines) {
    if (MatchesWatched(process, cmdline)) matched.push_back(cmdline.pid);
  }
  return matched;
}

common::Result<std::vector<int32_t>> getInfoByProcName(const orvex3::MonitorProcess& process,
                                                       const std::vector<int32_t>& pids,
                                                       const std::filesystem::path& root) {
  const common::Result<std::vector<WatchedCmdline>> cmdlines = ReadWatchedCmdlines(pids, root);
  if (!cmdlines.ok()) return cmdlines.status();
  // This form reads the command lines of pids itself, whereas ProcessMetricsSafe reads them once
  // and shares them across all entries.
  return MatchingPids(process, *cmdlines);
}

MetricValues ProcessMetricsSafe(ProcessDataMap& records,
                                const std::vector<orvex3::MonitorProcess>& watched,
                                const ProcessCpuMap& cpu, int64_t now,
                                const std::filesystem::path& root) {
  const common::Result<std::vector<int32_t>> pids = sys::ListPids(root);
  if (!pids.ok()) {
    log::ERRORF("[ProcessMetricsSafe] get all process info failed, err: {}", pids.message());
    return {};
  }
  std::string list;
  for (const orvex3::MonitorProcess& p : watched) list += "{" + p.ShortDebugString() + "}";
  log::INFO("MonitorProcesses", "[" + list + "]");
  if (watched.empty()) {
    // With nothing watched, every watched-process gauge series is dropped and no value is sent.
    forgetUnreported({}, {});
    return {};
  }
  const HostFacts host = readHostFacts(root);
  // Read once for all watched entries; on failure each entry below is marked undecided and keeps
  // its gauge series.
  const common::Result<std::vector<WatchedCmdline>> cmdlines = ReadWatchedCmdlines(*pids, root);
  HostGauges& gauges = Gauges();
  std::set<metrics::GaugeVec::LabelValues> reported;
  std::set<std::string> undecided;

  MetricValues values;
  for (const orvex3::MonitorProcess& process : watched) {
    log::INFO("monitorProcess", "{" + process.ShortDebugString() + "}");
    std::shared_ptr<ProcHistoryWithName> record = getProcRecordByName(records, process, now);
    // A failed read also skips records.Set, so a fresh record for this name is not kept.
    if (!cmdlines.ok()) {
      log::ERRORF("[funcs][getInfoByProcName] failed: {}\n", cmdlines.message());
      undecided.insert(process.processname());
      continue;
    }
    const std::vector<int32_t> matched = MatchingPids(process, *cmdlines);
    if (matched.empty()) {
      // No match gives alive 0 with the record's current tag; the name's series are then absent
      // from reported, so forgetUnreported removes them.
      values.push_back(NewMetricValue("sys.host.process.alive", 0, kGaugeType, {record->Tag}));
      log::INFOF("[funcs][ProcessMetricsSafe] get process bytes empty: {}\n", process.processname());
      continue;
    }
    // One alive value of 1 per entry, with the tag as it stood before the pid loop, plus one more
    // per pid below.
    values.push_back(NewMetricValue("sys.host.process.alive", 1, kGaugeType, {record->Tag}));

    int stable = 0;
    int total = 0;
    for (int32_t pid : matched) {
      record->setProcRecord(stable, pid, now);
      // Gauge series are keyed by name and pid, not by the tag.
      const metrics::GaugeVec::LabelValues labels{record->Name, std::to_string(pid)};
      reported.insert(labels);
      const PidMeasures m = measure(pid, now, host, root);
      const common::Result<double> cpuPercent = getProcessStat(cpu, pid);
      // Each item refers to a Result that lives for this iteration; a failed one is logged and
      // skipped without stopping the others.
      const struct {
        const common::Result<double>& value;
        const char* metric;
        const char* what;  // for the failure line
        GaugePtr gauge;
      } items[] = {
          {m.openFiles, "sys.host.process.open.file", "process open file", gauges.processOpenFile},
          {m.etime, "sys.host.process.etime", "process execute time", gauges.processEtime},
          {cpuPercent, "sys.host.process.cpu.usage", "process cpu usage", gauges.processCpuUsage},
          {m.memoryPercent, "sys.host.process.memory.usage", "sys.host.process.memory.usage",
           gauges.processMemoryUsage},
          {m.rss, "sys.host.process.rss", "sys.host.process.rss", gauges.processRss},
      };
      for (const auto& item : items) {
        if (!item.value.ok()) {
          log::ERRORF("[funcs][ProcessMetricsSafe] collect {} failed, err: {}\n", item.what,
                      item.value.message());
          continue;
        }
        values.push_back(NewMetricValue(item.metric, *item.value, kGaugeType, {record->Tag}));
        item.gauge->Set(labels, *item.value);
      }
      values.push_back(NewMetricValue("sys.host.process.alive", 1, kGaugeType, {record->Tag}));
      gauges.processAlive->Set(labels, 1);
      ++total;
    }
    // stable grows only while status is cleared, so the record recovers only when every matched
    // pid was already in ThreadsMap.
    if (stable == total) {
      record->status = true;
      record->newThreadNum = 0;
      log::INFOF(
          "[funcs][ProcessMetricsSafe] process recovery from sleep state, Name: {}, stable proc "
          "num {}, sleep {}\n",
          record->Name, stable, record->sleepTime);
    }
    records.Set(record->Name, record, now);
  }
  // Runs after all entries, so reported holds every pid label of the pass.
  forgetUnreported(reported, undecided);
  return values;
}

}  // namespace agent::funcs
