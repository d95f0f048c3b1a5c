// In-process cost of the host collectors: one CPU collection over 2, 64 and 256 CPUs, one /proc/stat
// sample, the task count (before and after link counts) over a synthetic /proc of 10,000
// processes and over this host's /proc, one memory collection; on this host's /proc the
// process-state counts, the status files they read (by path against one open /proc), the
// process list, and the per-process figures of the top-processes reader (descriptor count and
// full name) read directly against the two shell pipelines per process that gave them before;
// one watched-process pass over a synthetic /proc of 2,000 processes and 256 watched names; one
// kernel-log line against 100 and 1,000 rules.
// CPU time is this process's own; the pipelines' children are not counted in it. Last, the readers
// that replaced commands against those commands, with the children's CPU time counted (below).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "config/config.h"
#include "funcs/cpu.h"
#include "funcs/kernel_log.h"
#include "funcs/klog_line_handler.h"
#include "funcs/klog_rule_set.h"
#include "funcs/load.h"
#include "funcs/mem.h"
#include "funcs/openfile.h"
#include "funcs/process.h"
#include "funcs/process_status.h"
#include "funcs/process_cpu.h"
#include "log/log.h"
#include "toolkits/sys/bounded_read.h"
#include "toolkits/sys/dir_usage.h"
#include "toolkits/sys/inet_sockets.h"
#include "toolkits/sys/pid_info.h"
#include "toolkits/sys/proc_files.h"
#include "toolkits/sys/proc_text.h"
#include "toolkits/sys/process_table.h"
#include "toolkits/sys/shell.h"
#include "toolkits/sys/socket_stat.h"
#include "toolkits/sys/task_count.h"
#include "toolkits/sys/top.h"

namespace {

namespace fs = std::filesystem;
using agent::funcs::CpuStatHistory;

fs::path HostFixture(const std::string& tree) {
  return fs::path(AGENT_SOURCE_DIR) / "tests/fixtures/host" / tree;
}

const char* CpuTree(int64_t cpus) {
  switch (cpus) {
    case 2: return "debian12_2cpu";
    case 64: return "cpu64";
    default: return "cpu256";
  }
}

// The fixture sample, then the same host one second later (every CPU advanced by 100 ticks).
void FillHistory(CpuStatHistory& history, const fs::path& root) {
  agent::sys::ProcStat sample = *agent::sys::CurrentProcStat(root);
  history.Push(sample);
  for (auto& [name, usage] : sample.Cpus) {
    usage.User += 30;
    usage.System += 10;
    usage.Idle += 55;
    usage.Iowait += 2;
    usage.SoftIrq += 3;
    usage.Total += 100;
  }
  history.Push(sample);
}

void BM_CpuMetrics(benchmark::State& state) {
  CpuStatHistory history;
  FillHistory(history, HostFixture(CpuTree(state.range(0))));
  size_t values = 0;
  for (auto _ : state) {
    agent::funcs::MetricValues out = agent::funcs::CpuMetrics(history);
    values = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(BM_CpuMetrics)->Arg(2)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// One sample of the sampler (read, parse, substitute, shift), which runs every second.
void BM_UpdateCpuStat(benchmark::State& state) {
  CpuStatHistory history;
  const fs::path root = HostFixture(CpuTree(state.range(0)));
  for (auto _ : state) static_cast<void>(agent::funcs::UpdateCpuStat(history, root));
}
BENCHMARK(BM_UpdateCpuStat)->Arg(2)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// A synthetic /proc of `processes` processes with `threads` tasks each, plus pid_max; removed
// at exit. With `taskDirs` the tasks are directories, so that each task directory carries two
// links plus one per task, as on procfs; otherwise they are plain files (the listing is used).
class SyntheticProc {
 public:
  SyntheticProc(int processes, int threads, bool taskDirs) {
    // tmpfs when there is one: in memory like /proc, so the disk does not dominate the figure.
    char tmpl[] = "/dev/shm/host_bench_proc_XXXXXX";
    if (!fs::is_directory("/dev/shm")) std::strcpy(tmpl, "/tmp/host_bench_proc_XXXXXX");
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "proc/sys/kernel");
    std::ofstream(root_ / "proc/sys/kernel/pid_max") << "4194304\n";
    int tid = 1000;
    for (int pid = 0; pid < processes; ++pid) {
      const fs::path task = root_ / "proc" / std::to_string(tid) / "task";
      fs::create_directories(task);
      for (int t = 0; t < threads; ++t) {
        const fs::path entry = task / std::to_string(tid++);
        if (taskDirs) {
          fs::create_directory(entry);
        } else {
          std::ofstream{entry};
        }
      }
    }
    for (const char* other : {"self", "net", "stat", "meminfo"}) std::ofstream(root_ / "proc" / other);
  }
  ~SyntheticProc() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// The task count as the collector did it before the link counts (its code, less the log lines):
// pid_max, then opendir/readdir of /proc and of every /proc/<pid>/task, each task name kept in a
// set. The "before" of the figures below.
agent::common::Status ForEachNumericEntryBefore(const fs::path& dir,
                                                const std::function<void(const char*)>& fn,
                                                int* openErrno) {
  *openErrno = 0;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) {
    *openErrno = errno;
    return agent::common::Failure("open " + dir.string() + ": " + std::strerror(errno));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') fn(entry->d_name);
  }
  const int readErrno = errno;
  ::closedir(stream);
  if (readErrno != 0) {
    return agent::common::Failure("readdir " + dir.string() + ": " + std::strerror(readErrno));
  }
  return {};
}

double ListingBeforeLinkCounts(const fs::path& root) {
  using namespace agent::sys;
  const agent::common::Result<std::string> text =
      ReadWholeFile(UnderRoot(root, "/proc/sys/kernel/pid_max"));
  if (!text.ok() || !ParseDouble(TrimSpace(*text))) return -1;
  const fs::path proc = UnderRoot(root, "/proc");
  std::vector<std::string> pids;
  int openErrno = 0;
  if (!ForEachNumericEntryBefore(proc, [&](const char* name) { pids.emplace_back(name); },
                                 &openErrno)
           .ok()) {
    return -1;
  }
  std::unordered_set<std::string> tasks;
  tasks.reserve(pids.size() * 2);
  for (const std::string& pid : pids) {
    if (!ForEachNumericEntryBefore(proc / pid / "task",
                                   [&](const char* tid) { tasks.emplace(tid); }, &openErrno)
             .ok() &&
        openErrno != ENOENT && openErrno != ESRCH) {
      return -1;
    }
  }
  return static_cast<double>(tasks.size());
}

// Arg: 0 the listing before link counts, 1 TaskCounting::kListing, 2 TaskCounting::kLinkCount.
double CountTasks(int64_t method, const fs::path& root) {
  if (method == 0) return ListingBeforeLinkCounts(root);
  const agent::common::Result<agent::sys::Process> p = agent::sys::ProcessPercentThread(
      root, method == 1 ? agent::sys::TaskCounting::kListing : agent::sys::TaskCounting::kLinkCount);
  return p.ok() ? p->Count : -1;
}

void RunTaskCount(benchmark::State& state, const fs::path& root, bool checkEqual) {
  const double expected = ListingBeforeLinkCounts(root);
  double count = 0;
  for (auto _ : state) {
    count = CountTasks(state.range(0), root);
    benchmark::DoNotOptimize(count);
  }
  if (checkEqual && count != expected) state.SkipWithError("the count differs from the listing");
  state.counters["tasks"] = count;
}

// 10,000 processes of 2 tasks each: task directories (link counts) or task files (listing).
void BM_TaskCount_10000Processes(benchmark::State& state) {
  static SyntheticProc dirs(10000, 2, true);
  static SyntheticProc files(10000, 2, false);
  RunTaskCount(state, state.range(1) == 1 ? dirs.root() : files.root(), true);
}
BENCHMARK(BM_TaskCount_10000Processes)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->ArgNames({"method", "taskdirs"})
    ->Unit(benchmark::kMicrosecond);

// A synthetic /proc of 2,000 processes for the watched-process pass: each with a command line
// (30 programs, each run with its own "--role" argument), a stat line and an empty descriptor
// directory, plus the host's stat and meminfo; removed at exit.
class WatchedProc {
 public:
  static constexpr int kProcesses = 2000;

  WatchedProc() {
    char tmpl[] = "/dev/shm/host_bench_watch_XXXXXX";
    if (!fs::is_directory("/dev/shm")) std::strcpy(tmpl, "/tmp/host_bench_watch_XXXXXX");
    root_ = mkdtemp(tmpl);
    const fs::path proc = root_ / "proc";
    fs::create_directories(proc);
    std::ofstream(proc / "stat") << "cpu  1 2 3 4 5 6 7 0 0 0\nbtime 1700000000\n";
    std::ofstream(proc / "meminfo") << "MemTotal:       16384000 kB\nMemFree:         8192000 kB\n";
    for (int i = 0; i < kProcesses; ++i) {
      const int pid = 1000 + i;
      const fs::path dir = proc / std::to_string(pid);
      fs::create_directories(dir / "fd");
      const std::string program = "worker" + std::to_string(i % 30);
      const std::string cmdline = "/usr/local/bin/" + program + '\0' + "--role=r" +
                                  std::to_string(i) + '\0' + "--conf" + '\0' + "/etc/w.conf" + '\0';
      std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
      std::ofstream(dir / "stat") << pid << " (" << program
                                  << ") S 1 1 1 0 -1 4194304 100 0 0 0 10 5 0 0 20 0 1 0 5000 "
                                     "10000000 250 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 "
                                     "17 0 0 0 0 0 0\n";
    }
  }
  ~WatchedProc() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// 256 watched names over the 2,000 processes, half by program name and half by an argument
// text; two of them match (worker7: 67 processes by name, "--role=r1999": one by argument).
std::vector<orvex3::MonitorProcess> WatchedNames() {
  std::vector<orvex3::MonitorProcess> names;
  for (int i = 0; i < 256; ++i) {
    orvex3::MonitorProcess p;
    if (i % 2 == 0) {
      p.set_processname(i == 0 ? "worker7" : "daemon" + std::to_string(i));
      p.set_processtype(agent::funcs::kProcessTypeCmd);
    } else {
      p.set_processname(i == 1 ? "--role=r1999" : "--listen=:" + std::to_string(9000 + i));
      p.set_processtype(agent::funcs::kProcessTypeArg);
    }
    names.push_back(std::move(p));
  }
  return names;
}

// One pass of the watched-process collector: 2,000 processes against 256 names.
void BM_WatchedProcessPass(benchmark::State& state) {
  static WatchedProc proc;
  const std::vector<orvex3::MonitorProcess> watched = WatchedNames();
  agent::funcs::ProcessDataMap records;
  agent::funcs::ProcessCpuMap cpu;
  size_t values = 0;
  for (auto _ : state) {
    values = agent::funcs::ProcessMetricsSafe(records, watched, cpu, 1700001000, proc.root()).size();
    benchmark::DoNotOptimize(values);
  }
  state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(BM_WatchedProcessPass)->Unit(benchmark::kMillisecond);

// `count` sleeping children, ended by their PIDs when the value goes away.
class SleepingChildren {
 public:
  explicit SleepingChildren(int count) {
    char sleep[] = "sleep";
    char forever[] = "3600";
    char* argv[] = {sleep, forever, nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = 0;
      if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
    }
  }
  ~SleepingChildren() {
    for (pid_t pid : pids_) ::kill(pid, SIGTERM);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  SleepingChildren(const SleepingChildren&) = delete;
  SleepingChildren& operator=(const SleepingChildren&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// The real /proc, as it is (Arg 0) and with 1,000 more processes (sleeping children of this
// benchmark, Arg 1000). The counts of the methods differ only by the host's churn between runs.
void BM_TaskCount_ThisHost(benchmark::State& state) {
  const SleepingChildren children(static_cast<int>(state.range(1)));
  RunTaskCount(state, "/", false);
}
BENCHMARK(BM_TaskCount_ThisHost)
    ->ArgsProduct({{0, 1, 2}, {0, 1000}})
    ->ArgNames({"method", "extra"})
    ->Unit(benchmark::kMicrosecond);

void BM_MemMetrics(benchmark::State& state) {
  const fs::path root = state.range(0) == 0 ? HostFixture("debian12_2cpu") : fs::path("/");
  for (auto _ : state) benchmark::DoNotOptimize(agent::funcs::MemMetrics(root));
}
BENCHMARK(BM_MemMetrics)->Arg(0)->Arg(1)->ArgNames({"live"})->Unit(benchmark::kMicrosecond);

void BM_LoadAvgMetrics(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(agent::funcs::LoadAvgMetrics("/"));
}
BENCHMARK(BM_LoadAvgMetrics)->Unit(benchmark::kMicrosecond);

void BM_OpenFileNum(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(agent::funcs::OpenFileNum("/"));
}
BENCHMARK(BM_OpenFileNum)->Unit(benchmark::kMicrosecond);

void BM_ProcessStatus(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(agent::funcs::ProcessStatus("/"));
  state.counters["processes"] = static_cast<double>(agent::sys::ListPids("/")->size());
}
BENCHMARK(BM_ProcessStatus)->Unit(benchmark::kMicrosecond);

// The status file of every process: Arg 0 each by its path (ReadWholeFile: path resolution and
// a second read to see the end), Arg 1 through one ProcFiles (one open /proc, one openat and one
// read each, one buffer).
void BM_ReadEveryStatus(benchmark::State& state) {
  const std::vector<int32_t> pids = *agent::sys::ListPids("/");
  for (auto _ : state) {
    if (state.range(0) == 0) {
      for (int32_t pid : pids) benchmark::DoNotOptimize(agent::sys::ReadPidStatus("/", pid));
    } else {
      agent::sys::ProcFiles files("/");
      for (int32_t pid : pids) {
        const agent::common::Result<std::string_view> text = files.Read(pid, "status");
        if (text.ok()) benchmark::DoNotOptimize(agent::sys::ParsePidStatus(*text));
      }
    }
  }
  state.counters["processes"] = static_cast<double>(pids.size());
}
BENCHMARK(BM_ReadEveryStatus)->Arg(0)->Arg(1)->ArgNames({"procfiles"})->Unit(benchmark::kMicrosecond);

void BM_ListPids(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(agent::sys::ListPids("/"));
}
BENCHMARK(BM_ListPids)->Unit(benchmark::kMicrosecond);

// One taken `top` line's figures for this process: Arg 0 through `sh -c` pipelines as before,
// Arg 1 read directly.
void BM_TopLineFigures(benchmark::State& state) {
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  const agent::sys::ShellRunner run = agent::sys::ShellWithTimeout(agent::sys::kTopTimeout);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(run("ls -f /proc/" + std::to_string(pid) + "/fd/|wc -l"));
      benchmark::DoNotOptimize(
          run("grep 'Name:' /proc/" + std::to_string(pid) + "/status |awk '{print $2}'"));
    } else {
      benchmark::DoNotOptimize(agent::sys::CountFdEntries("/", pid));
      benchmark::DoNotOptimize(agent::sys::postProcessName(pid, "proc_bench+", "/"));
    }
  }
}
BENCHMARK(BM_TopLineFigures)->Arg(0)->Arg(1)->ArgNames({"direct"})->Unit(benchmark::kMicrosecond);

// One kernel-log line at the follower: its message matched against 100 and 1,000 rules (the cap
// of one answer), none of which matches, so every rule is tried. The record-file write that
// follows a handled line is not part of the figure.

// `count` rules in the shapes the heartbeat server hands out: plain words and short patterns.
std::vector<agent::config::KlogConf> KlogRules(int64_t count) {
  std::vector<agent::config::KlogConf> rules;
  for (int64_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    std::string pattern;
    switch (i % 4) {
      case 0: pattern = "controller " + n + " reset"; break;
      case 1: pattern = R"(EXT4-fs error \(device sd)" + n + R"(\w*\))"; break;
      case 2: pattern = "mce: \\[Hardware Error\\]: CPU " + n + ":"; break;
      default: pattern = "nvme" + n + "n1: I/O [0-9]+ QID"; break;
    }
    rules.push_back({i, pattern, "rule " + n, "r" + n});
  }
  return rules;
}

const std::string kKlogMessage =
    "sd 2:0:0:0: [sdb] tag#17 FAILED Result: hostbyte=DID_OK driverbyte=DRIVER_OK cmd_age=0s";

void BM_KlogLine(benchmark::State& state) {
  agent::funcs::KlogRuleSet rules;
  rules.Publish(KlogRules(state.range(0)));
  agent::funcs::KernelLogAlarm alarm;
  agent::funcs::KlogLineHandler handler(agent::common::RealClock(), alarm, rules, "/dev/null", 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(handler.Match(kKlogMessage));
  }
}
BENCHMARK(BM_KlogLine)->Arg(100)->Arg(1000)->ArgNames({"rules"})->Unit(benchmark::kMicrosecond);
// ---- The readers that replaced commands ----
//
// The in-process readers against the commands they replaced, each pair on this host: the TCP
// state counts and a port's socket count (the reader's socket dump, and beside it the text tables
// /proc/net/..., the other way to read them), the spool size (a tree walk against `du -b`), the process
// listing (against `ps aux`), the updater lookup (against `pgrep -f`) and the busiest processes
// (`top -bn1` started directly against `top -bn1|head -20` through a shell).
//
// Google Benchmark's CPU time is this process's own. The counter "host_cpu_us" adds the CPU time
// of the children the iteration started and reaped (RUSAGE_CHILDREN), so it is what the host paid
// per iteration; "children" counts the programs started per iteration.

double CpuMicros(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// Sets host_cpu_us (own + reaped children, per iteration) and children (per iteration).
class HostCpu {
 public:
  HostCpu() : self_(CpuMicros(RUSAGE_SELF)), children_(CpuMicros(RUSAGE_CHILDREN)) {}
  void Report(benchmark::State& state, double childrenPerIteration) const {
    const double used =
        CpuMicros(RUSAGE_SELF) - self_ + CpuMicros(RUSAGE_CHILDREN) - children_;
    state.counters["host_cpu_us"] =
        benchmark::Counter(used, benchmark::Counter::kAvgIterations);
    state.counters["children"] = childrenPerIteration;
  }

 private:
  double self_, children_;
};

// The sockets of `tables` from the text tables /proc/net/..., each read whole, as the reader
// reads them under a fixture root or when the kernel does not answer the dump.
size_t TextTableSockets(std::initializer_list<agent::sys::InetTable> tables) {
  size_t sockets = 0;
  for (agent::sys::InetTable table : tables) {
    const auto text = agent::sys::ReadInetTable("/", table);
    agent::sys::ForEachInetSocket(table, text.value_or(""),
                                  [&sockets](const agent::sys::InetSocket&) { ++sockets; });
  }
  return sockets;
}

const std::chrono::milliseconds kLimit{3000};

// Arg 0: the `sh -c "ss -tan|awk ..."` pipeline; 1: the reader (one TCP socket dump for both
// families); 2: the text tables /proc/net/tcp and tcp6.
void BM_TcpStates(benchmark::State& state) {
  const HostCpu cpu;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(agent::sys::RunShell(
            "ss -tan|awk 'NR>1{++S[$1]}END{for (a in S) print a,S[a]}'", kLimit));
        break;
      case 1: benchmark::DoNotOptimize(agent::sys::SocketStatSummary()); break;
      default:
        benchmark::DoNotOptimize(
            TextTableSockets({agent::sys::InetTable::kTcp, agent::sys::InetTable::kTcp6}));
    }
  }
  cpu.Report(state, state.range(0) == 0 ? 3 : 0);
}
BENCHMARK(BM_TcpStates)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"source"})->Unit(benchmark::kMicrosecond);

// One watched port. Arg 0: the `ss -tlnua|awk|wc -l` pipeline; 1: the reader (a TCP dump and
// two UDP dumps); 2: the four text tables.
void BM_PortCount(benchmark::State& state) {
  const HostCpu cpu;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(
            agent::sys::RunShell("ss -tlnua 2>/dev/null|awk '$(NF-1)~/:22$/'|wc -l", kLimit));
        break;
      case 1: benchmark::DoNotOptimize(agent::sys::CountLocalPorts()); break;
      default:
        benchmark::DoNotOptimize(TextTableSockets(
            {agent::sys::InetTable::kTcp, agent::sys::InetTable::kTcp6, agent::sys::InetTable::kUdp,
             agent::sys::InetTable::kUdp6}));
    }
  }
  cpu.Report(state, state.range(0) == 0 ? 4 : 0);
}
BENCHMARK(BM_PortCount)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"source"})->Unit(benchmark::kMicrosecond);

// A spool directory of 200 files. Arg 0: `du -b` (started directly, as before); 1: the walk on a
// bounded thread, as the collector runs it.
void BM_SpoolSize(benchmark::State& state) {
  char tmpl[] = "/tmp/readers_bench_spool_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  for (int i = 0; i < 200; ++i) {
    std::ofstream(dir / std::to_string(1700000000 + i)) << std::string(4096 + i, 'x');
  }
  const agent::sys::BoundedRead reads(kLimit, "bench-walk");
  const HostCpu cpu;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(agent::sys::RunProgram("du -b -- " + dir.string(), kLimit));
    } else {
      benchmark::DoNotOptimize(reads.Run<std::vector<agent::sys::DirUsage>>(
          "walk", [&dir] { return agent::sys::ApparentDirSizes(dir); }));
    }
  }
  cpu.Report(state, state.range(0) == 0 ? 1 : 0);
  fs::remove_all(dir);
}
BENCHMARK(BM_SpoolSize)->Arg(0)->Arg(1)->ArgNames({"walk"})->Unit(benchmark::kMicrosecond);

// Every process of the host. Arg 0: `sh -c "ps aux"`; 1: the reader on a bounded thread.
void BM_ProcessList(benchmark::State& state) {
  const agent::sys::BoundedRead reads(kLimit, "bench-ps");
  const HostCpu cpu;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(agent::sys::RunShell("ps aux", kLimit));
    } else {
      benchmark::DoNotOptimize(reads.Run<std::vector<agent::sys::PsProcess>>(
          "read /proc", [] { return agent::sys::PsAux(); }));
    }
  }
  cpu.Report(state, state.range(0) == 0 ? 2 : 0);
}
BENCHMARK(BM_ProcessList)->Arg(0)->Arg(1)->ArgNames({"reader"})->Unit(benchmark::kMicrosecond);

// The updater lookup. Arg 0: `pgrep -f` started directly, as before; 1: getPid (the reader on a
// bounded thread).
void BM_UpdaterLookup(benchmark::State& state) {
  const agent::sys::BoundedRead reads(kLimit, "bench-pgrep");
  const HostCpu cpu;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(
          agent::sys::RunProgram(std::string("pgrep -f ") + agent::funcs::kUpdaterPattern, kLimit));
    } else {
      benchmark::DoNotOptimize(agent::funcs::getPid(reads));
    }
  }
  cpu.Report(state, state.range(0) == 0 ? 1 : 0);
}
BENCHMARK(BM_UpdaterLookup)->Arg(0)->Arg(1)->ArgNames({"reader"})->Unit(benchmark::kMicrosecond);

// The busiest processes, the whole reader. Arg 0: `top -bn1|head -20` through `sh -c`; 1: `top
// -bn1` started directly, its first 20 lines read here.
void BM_Top(benchmark::State& state) {
  const agent::sys::ShellRunner run =
      state.range(0) == 0
          ? agent::sys::ShellRunner([](const std::string&) {
              return agent::sys::RunShell("top -bn1|head -20", agent::sys::kTopTimeout);
            })
          : agent::sys::ProgramWithTimeout(agent::sys::kTopTimeout);
  const HostCpu cpu;
  for (auto _ : state) benchmark::DoNotOptimize(agent::sys::Top(run));
  cpu.Report(state, state.range(0) == 0 ? 3 : 1);
}
BENCHMARK(BM_Top)->Arg(0)->Arg(1)->ArgNames({"direct"})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Keep the log out of the working directory.
  char logDir[] = "/tmp/host_bench_log_XXXXXX";
  agent::log::InitLogger(mkdtemp(logDir), "bench_", ".log", 50, "INFO");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  agent::log::Flush();
  fs::remove_all(logDir);
  return 0;
}
