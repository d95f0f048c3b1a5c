/*
 * Tests the process, port, state and CPU collectors. Watched entries are matched against command
 * lines, both from a table and against real child processes started through bash.
 * ProcessMetricsSafe is checked for its values, tags and gauges, its sleep mode after six new
 * pids, and the dropping of series for gone pids. PortMetrics is checked on live and closed
 * loopback ports and on a socket-table fixture. ProcessStatus counts by state, GetPIDCPUPercent
 * measures with a manual clock, and the common sampler and the "port" collection group are
 * exercised. Real processes are awaited until their /proc command line matches. Fake /proc trees
 * under temporary roots provide the host files.
 */
#include "funcs/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "collector_values.h"
#include "fixture_root.h"
#include "funcs/gauges.h"
#include "funcs/histories.h"
#include "funcs/port.h"
#include "funcs/process_cpu.h"
#include "funcs/process_status.h"
#include "metrics/registry.h"
#include "testlib/closed_port.h"
#include "testlib/manual_clock.h"
#include "testlib/process.h"
#include "toolkits/sys/pid_info.h"

namespace agent::funcs {
namespace {

using namespace std::chrono_literals;

// Builds the watch entry that the collectors take: a name and a matching type.
orvex3::MonitorProcess Watched(const std::string& name, int32_t type) {
  orvex3::MonitorProcess p;
  p.set_processname(name);
  p.set_processtype(type);
  return p;
}

// Wall-clock seconds, the time base that ProcessMetricsSafe and the record map are given.
int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A process started by the test through bash (which execs into it), ready once its command line
// is `cmdline`; killed by its pid when the handle goes.
class Started {
 public:
  // bash runs the script in the temporary directory, with output and errors in files there.
  // WaitFor polls /proc for up to 10 s until the pid's command line equals cmdline. Until bash has
  // exec'd, the command line is still bash's, so ready_ stays false on a timeout and tests assert
  // ready() before using the pid.
  Started(const std::string& script, const std::vector<std::string>& cmdline)
      : child_({"/bin/bash", "-c", script}, dir_.path(), dir_ / "out", dir_ / "err") {
    ready_ = testlib::WaitFor(
        [&] {
          const common::Result<std::vector<std::string>> got = sys::ReadCmdline("/", pid());
          return got.ok() && *got == cmdline;
        },
        10000ms);
  }
  int32_t pid() const { return static_cast<int32_t>(child_.pid()); }
  bool ready() const { return ready_; }

 private:
  // Declared before child_ so the directory exists when child_ is built from its path, and
  // outlives the child when the handle is destroyed.
  testlib::TempDir dir_;
  testlib::ChildProcess child_;
  bool ready_ = false;
};

// A `sleep` running under the program name `argv0`.
std::unique_ptr<Started> Renamed(const std::string& argv0) {
  // exec -a sets argv[0], so /proc shows exactly {argv0, "600"} while the program run is sleep.
  return std::make_unique<Started>("exec -a " + argv0 + " sleep 600",
                                   std::vector<std::string>{argv0, "600"});
}

std::vector<int32_t> Matches(const orvex3::MonitorProcess& watched) {
  // Lists every pid on the real host and returns those that getInfoByProcName matches. A failure
  // is reported through EXPECT and gives an empty list.
  const common::Result<std::vector<int32_t>> pids = sys::ListPids("/");
  EXPECT_TRUE(pids.ok());
  const common::Result<std::vector<int32_t>> got = getInfoByProcName(watched, *pids, "/");
  EXPECT_TRUE(got.ok()) << got.message();
  return got.ok() ? *got : std::vector<int32_t>{};
}

bool Has(const std::vector<int32_t>& pids, int32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Type 1 matches the last path part of the program name exactly: nginx-debug does not match, a
// trailing slash does, and an argument equal to the name does not count. Type 2 matches an
// argument's last path part, never the program name alone. A single command-line string with
// spaces is split into parts first. Type 3 and an empty command line never match.
TEST(ProcessMatching, CommandLinesAgainstWatchedEntries) {
  const struct {
    int32_t type;
    std::string name;
    std::vector<std::string> cmdline;
    bool match;
  } cases[] = {
      {1, "nginx", {"/usr/sbin/nginx", "-g", "daemon off;"}, true},
      {1, "nginx", {"/usr/sbin/nginx-debug"}, false},
      {1, "nginx", {"/usr/sbin/nginx/"}, true},
      {1, "nginx", {"/usr/bin/python3", "nginx"}, false},
      {1, "myproc", {"myproc --flag x"}, true},  // a rewritten title: matched on its parts
      {2, "--flag", {"myproc --flag x"}, true},
      {2, "app.jar", {"java", "-jar", "/opt/app.jar"}, true},
      {2, "app.jar", {"/opt/app.jar"}, false},  // no arguments
      {2, "app.jar", {"app.jar"}, false},
      {3, "nginx", {"nginx"}, false},  // unknown type
      {1, "nginx", {}, false},          // kernel thread
  };
  for (const auto& c : cases) {
    // The command line is joined with '|' so that a failure shows where each element ends.
    EXPECT_EQ(MatchesWatched(Watched(c.name, c.type), c.cmdline), c.match)
        << c.type << " " << c.name << " " << fmt::format("{}", fmt::join(c.cmdline, "|"));
  }
}

TEST(ProcessMatching, RealProcesses) {
  const auto nginx = Renamed("/usr/sbin/nginx");
  const auto nginxDebug = Renamed("/usr/sbin/nginx-debug");
  // perl runs under the name java. The "--" ends perl's options, so -jar and the jar path stay as
  // plain arguments in /proc.
  const Started java("exec -a java perl -e 'sleep 600' -- -jar /opt/app.jar",
                     {"java", "-e", "sleep 600", "--", "-jar", "/opt/app.jar"});
  // perl rewrites $0, so /proc shows one string with spaces. This exercises the splitting that the
  // table covers.
  const Started title("exec perl -e '$0 = \"titled-worker --pool app.pool\"; sleep 600'",
                      {"titled-worker --pool app.pool"});
  ASSERT_TRUE(nginx->ready() && nginxDebug->ready() && java.ready() && title.ready());

  // Other host processes may also be named nginx, so only the presence of the test's pids is
  // checked. The lookups below expect exactly the test's pid.
  const std::vector<int32_t> byCmd = Matches(Watched("nginx", kProcessTypeCmd));
  EXPECT_TRUE(Has(byCmd, nginx->pid()));
  EXPECT_FALSE(Has(byCmd, nginxDebug->pid()));
  EXPECT_EQ(Matches(Watched("app.jar", kProcessTypeArg)), std::vector<int32_t>{java.pid()});
  EXPECT_EQ(Matches(Watched("titled-worker", kProcessTypeCmd)), std::vector<int32_t>{title.pid()});
  EXPECT_EQ(Matches(Watched("app.pool", kProcessTypeArg)), std::vector<int32_t>{title.pid()});
}

// Returns the (skip+1)-th value with that metric name. Because && stops at the first false
// operand, skip only counts down on name matches: with skip 1, the second match is returned.
const MetricValue* Find(const MetricValues& values, const std::string& metric, size_t skip = 0) {
  for (const MetricValue& v : values) {
    if (v.metric() == metric && skip-- == 0) return &v;
  }
  return nullptr;
}

// A watched name that no process has gives one alive value of 0, tagged without a pid, and no
// record is kept for it.
TEST(ProcessMetricsSafe, MissingProcessGivesExactlyOneAliveZero) {
  ProcessDataMap records;
  ProcessCpuMap cpu;
  const std::string name = fmt::format("absent-{}", getpid());
  const MetricValues values =
      ProcessMetricsSafe(records, {Watched(name, kProcessTypeCmd)}, cpu, UnixNow());
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].metric(), "sys.host.process.alive");
  EXPECT_EQ(values[0].value(), 0);
  EXPECT_EQ(values[0].tags(), "process=" + name + ",type=cmd");
  EXPECT_FALSE(records.Contains(name, UnixNow()));  // not stored while not found

  // An empty watch list gives no values at all.
  EXPECT_TRUE(ProcessMetricsSafe(records, {}, cpu, UnixNow()).empty());
}

TEST(ProcessMetricsSafe, ValuesAndGaugesOfARunningProcess) {
  const std::string name = fmt::format("watched-{}", getpid());
  const auto proc = Renamed("/opt/w/" + name);
  ASSERT_TRUE(proc->ready());
  ProcessDataMap records;
  ProcessCpuMap cpu;
  // The CPU table is filled by the sampler in normal runs. Here it is preloaded, so the value sent
  // is 12.34 rounded to 12.3.
  addProcessStat(cpu, proc->pid(), 12.34);
  const MetricValues values =
      ProcessMetricsSafe(records, {Watched(name, kProcessTypeCmd)}, cpu, UnixNow());

  // The first alive value carries only the process and type. Every value after it, including a
  // second alive, carries the pid too.
  const std::vector<std::string> metrics = {
      "sys.host.process.alive",        "sys.host.process.open.file", "sys.host.process.etime",
      "sys.host.process.cpu.usage",    "sys.host.process.memory.usage",
      "sys.host.process.rss",          "sys.host.process.alive"};
  ASSERT_EQ(values.size(), metrics.size());
  const std::string pidTag = fmt::format("process={},pid={},type=cmd", name, proc->pid());
  for (size_t i = 0; i < metrics.size(); ++i) {
    EXPECT_EQ(values[i].metric(), metrics[i]);
    EXPECT_EQ(values[i].tags(), i == 0 ? "process=" + name + ",type=cmd" : pidTag) << i;
  }
  EXPECT_EQ(values[0].value(), 1);
  EXPECT_DOUBLE_EQ(values[3].value(), 12.3);  // one decimal kept
  // At least one descriptor is open, the elapsed time is under two minutes because the process has
  // just started, and rss is nonzero.
  EXPECT_GE(values[1].value(), 1);
  EXPECT_GE(values[2].value(), 0);
  EXPECT_LT(values[2].value(), 120);
  EXPECT_GT(values[5].value(), 0);
  const std::vector<std::string> labels{name, std::to_string(proc->pid())};
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().processCpuUsage, labels), 12.34);  // the full value
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().processRss, labels), values[5].value());
  EXPECT_EQ(GaugeOf(Gauges().processAlive, labels), 1);
  EXPECT_TRUE(records.Contains(name, UnixNow()));
}

// With no CPU table entry for the pid, only cpu.usage is left out: six values instead of seven.
TEST(ProcessMetricsSafe, MissingCpuEntryLeavesOnlyTheCpuValueOut) {
  const std::string name = fmt::format("nocpu-{}", getpid());
  const auto proc = Renamed(name);
  ASSERT_TRUE(proc->ready());
  ProcessDataMap records;
  ProcessCpuMap cpu;
  const MetricValues values =
      ProcessMetricsSafe(records, {Watched(name, kProcessTypeCmd)}, cpu, UnixNow());
  EXPECT_EQ(values.size(), 6u);
  EXPECT_EQ(Find(values, "sys.host.process.cpu.usage"), nullptr);
}

// Six new pids since the record was made put it to sleep at the next collection; a collection
// that sees only known pids recovers at once; the tags carry pid -1 for 180 seconds after the
// sleep mark, the gauges the real pid throughout.
TEST(ProcessMetricsSafe, SleepModeAfterSixNewPids) {
  const std::string name = fmt::format("restarting-{}", getpid());
  const std::vector<orvex3::MonitorProcess> watched = {Watched(name, kProcessTypeCmd)};
  ProcessDataMap records;
  ProcessCpuMap cpu;
  const int64_t t0 = UnixNow();
  const std::string sleepTag = fmt::format("process={},pid=-1,type=cmd", name);
  auto pidTag = [&](int32_t pid) { return fmt::format("process={},pid={},type=cmd", name, pid); };

  auto proc = Renamed(name);
  ASSERT_TRUE(proc->ready());
  // The first call creates the record. The second sees the same pid, so no new pid is counted.
  ProcessMetricsSafe(records, watched, cpu, t0);       // creates the record
  ProcessMetricsSafe(records, watched, cpu, t0 + 10);  // second use: the pid is known already
  // Each restart kills the old sleep by its pid and starts another with a new pid. Each collection
  // counts one new pid, while the tags keep the real pid until the sixth.
  for (int restart = 1; restart <= 6; ++restart) {
    proc.reset();
    proc = Renamed(name);
    ASSERT_TRUE(proc->ready());
    const MetricValues values = ProcessMetricsSafe(records, watched, cpu, t0 + 10 + 10 * restart);
    ASSERT_NE(Find(values, "sys.host.process.rss"), nullptr);
    EXPECT_EQ(Find(values, "sys.host.process.rss")->tags(), pidTag(proc->pid())) << restart;
  }
  // The record is read at t0 + 70, the time of the sixth restart's collection.
  const std::shared_ptr<ProcHistoryWithName> record = *records.Get(name, t0 + 70);
  EXPECT_EQ(record->newThreadNum, 6);
  EXPECT_TRUE(record->status);

  // Next collection, same pid: sleeps and recovers at once.
  const int64_t sleepAt = t0 + 80;
  // At sleepAt the record goes to sleep and, since the pid is already known, recovers in the same
  // call: its status is true and its counter resets, but the tags carry pid -1. The first value's
  // tag lists the pid before the process.
  MetricValues values = ProcessMetricsSafe(records, watched, cpu, sleepAt);
  EXPECT_EQ(values.front().tags(), fmt::format("pid=-1,process={},type=cmd", name));
  for (size_t i = 1; i < values.size(); ++i) EXPECT_EQ(values[i].tags(), sleepTag) << i;
  EXPECT_EQ(record->sleepTime, sleepAt);
  EXPECT_TRUE(record->status);
  EXPECT_EQ(record->newThreadNum, 0);
  // The gauges keep the real pid label while the tags say -1.
  const std::vector<std::string> labels{name, std::to_string(proc->pid())};
  EXPECT_EQ(GaugeOf(Gauges().processAlive, labels), 1);
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().processRss, labels),
                   Find(values, "sys.host.process.rss")->value());

  // The pid -1 tags hold for up to 179 s after sleepAt. From 180 s on, the per-pid values carry
  // the real pid again.
  values = ProcessMetricsSafe(records, watched, cpu, sleepAt + 179);
  for (const MetricValue& v : values) EXPECT_EQ(v.tags(), sleepTag);
  values = ProcessMetricsSafe(records, watched, cpu, sleepAt + 180);
  EXPECT_EQ(values.front().tags(), sleepTag);  // the tag the previous collection left
  EXPECT_EQ(Find(values, "sys.host.process.rss")->tags(), pidTag(proc->pid()));
}

// A /proc under a temporary root with the host files the collector reads and, per process, its
// command line, stat line and an empty descriptor directory.
struct WatchedProcTree {
  // Written files: proc/stat with a cpu line and btime, and proc/meminfo with only MemTotal.
  // Process() adds a pid directory with an empty fd directory, a NUL-separated cmdline and a fixed
  // stat line that holds the pid.
  testlib::TempDir root;

  WatchedProcTree() {
    std::filesystem::create_directories(root / "proc");
    testlib::WriteFile(root / "proc/stat", "cpu  1 2 3 4 5 6 7 0 0 0\nbtime 1700000000\n");
    testlib::WriteFile(root / "proc/meminfo", "MemTotal:       16384000 kB\n");
  }
  void Process(int pid, const std::vector<std::string>& args) {
    const std::string dir = root / ("proc/" + std::to_string(pid));
    std::filesystem::create_directories(dir + "/fd");
    std::string cmdline;
    // std::string + '\0' appends the NUL character, giving the /proc cmdline layout of NUL after
    // each argument.
    for (const std::string& arg : args) cmdline += arg + '\0';
    testlib::WriteFile(dir + "/cmdline", cmdline);
    testlib::WriteFile(dir + "/stat", fmt::format("{} (p) S 1 1 1 0 -1 0 0 0 0 0 10 5 0 0 20 0 1 0 "
                                                  "5000 1000 250 0 0 0 0 0 0 0 0 0 0 0 0 0 17 0\n",
                                                  pid));
  }
  // Removing the pid directory makes the process look ended to the next pass.
  void End(int pid) { std::filesystem::remove_all(root / ("proc/" + std::to_string(pid))); }
};

// The gauges hold the pids of the last pass only: a pid that ended, or whose entry left the
// list, has no series in the exposition after the next pass.
TEST(ProcessMetricsSafe, SeriesOfAGonePidGoAtTheNextPass) {
  WatchedProcTree proc;
  proc.Process(100, {"/usr/bin/svc", "-c", "a.conf"});
  proc.Process(101, {"/usr/bin/svc", "-c", "b.conf"});
  proc.Process(102, {"/usr/bin/other"});
  // A registry of its own, so Gather shows only these six shared gauge families and nothing else
  // the program registered.
  metrics::Registry registry;
  const HostGauges& g = Gauges();
  const std::vector<GaugePtr> families = {g.processOpenFile,    g.processEtime, g.processCpuUsage,
                                          g.processMemoryUsage, g.processRss,   g.processAlive};
  for (const GaugePtr& gauge : families) registry.Register(gauge);
  ProcessDataMap records;
  ProcessCpuMap cpu;
  const std::vector<orvex3::MonitorProcess> watched = {Watched("svc", kProcessTypeCmd)};

  // The last argument makes the collector read the temporary /proc instead of the host's.
  ProcessMetricsSafe(records, watched, cpu, 1700001000, proc.root.path());
  std::string exposed = registry.Gather();
  // Both svc pids get series. Pid 102 is not watched, so it has none.
  EXPECT_NE(exposed.find(R"(sys_host_process_alive{pid="100",process="svc"} 1)"), std::string::npos)
      << exposed;
  EXPECT_NE(exposed.find(R"(sys_host_process_rss{pid="101",process="svc"})"), std::string::npos);

  proc.End(101);
  // After pid 101 ends, the next pass removes every series labelled with it.
  ProcessMetricsSafe(records, watched, cpu, 1700001060, proc.root.path());
  exposed = registry.Gather();
  EXPECT_EQ(exposed.find(R"(pid="101")"), std::string::npos) << exposed;
  EXPECT_NE(exposed.find(R"(sys_host_process_alive{pid="100",process="svc"} 1)"), std::string::npos);

  // Replacing the watch list drops all svc series and adds the new entry's pid.
  ProcessMetricsSafe(records, {Watched("other", kProcessTypeCmd)}, cpu, 1700001120,
                     proc.root.path());
  exposed = registry.Gather();
  EXPECT_EQ(exposed.find(R"(process="svc")"), std::string::npos) << exposed;
  EXPECT_NE(exposed.find(R"(sys_host_process_alive{pid="102",process="other"} 1)"),
            std::string::npos);

  // An empty list leaves the six families with no series, so the exposition is empty.
  ProcessMetricsSafe(records, {}, cpu, 1700001180, proc.root.path());
  EXPECT_EQ(registry.Gather(), "");
}

// A record that keeps seeing new pids while asleep renews its sleep mark each collection.
TEST(ProcessMetricsSafe, SleepRenewedWhileNewPidsKeepComing) {
  ProcessDataMap records;
  // The record is stored at time 1000 and marked as used before, with six new pids already
  // counted, so the next lookup puts it to sleep.
  const auto record = std::make_shared<ProcHistoryWithName>("svc", kProcessTypeArg);
  records.Set("svc", record, 1000);
  record->newCreate = false;
  record->newThreadNum = 6;
  // The lookup at 1100 puts the record to sleep: its status becomes false and its tag carries pid
  // -1 with the pid first.
  getProcRecordByName(records, Watched("svc", kProcessTypeArg), 1100);
  EXPECT_FALSE(record->status);
  EXPECT_EQ(record->Tag, "pid=-1,process=svc,type=arg");
  int stable = 0;
  // Pid 77 is new to the sleeping record, so stable stays 0. The tag is rebuilt with the process
  // first and still carries pid -1.
  record->setProcRecord(stable, 77, 1100);  // unknown pid while asleep: not stable
  EXPECT_EQ(stable, 0);
  EXPECT_EQ(record->Tag, "process=svc,pid=-1,type=arg");
  // New pids keep coming, so this lookup moves the sleep mark to 1200 instead of waking the
  // record.
  getProcRecordByName(records, Watched("svc", kProcessTypeArg), 1200);
  EXPECT_EQ(record->sleepTime, 1200);
  // Pid 77, seen at 1100, is now known, so it counts as stable.
  record->setProcRecord(stable, 77, 1200);
  EXPECT_EQ(stable, 1);
}

// A listener on a free loopback port, closed when the handle goes.
class Listener {
 public:
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one. On
  // any failure port_ stays 0, which the test asserts against.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~Listener() { ::close(fd_); }
  uint32_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint32_t port_ = 0;
};

TEST(PortMetrics, ListeningAndClosedPorts) {
  const Listener listener;
  ASSERT_NE(listener.port(), 0u);
  // A loopback port with no listener, so its alive value must be 0.
  const uint32_t closed = static_cast<uint32_t>(testlib::FreeLoopbackPort());
  // One value per port, in the order given, with the gauges set to the same 1 or 0.
  const MetricValues values = PortMetrics({listener.port(), closed});
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].metric(), "sys.host.port.alive");
  EXPECT_EQ(values[0].value(), 1);
  EXPECT_EQ(values[0].tags(), "port=" + std::to_string(listener.port()));
  EXPECT_EQ(values[1].value(), 0);
  EXPECT_EQ(values[1].tags(), "port=" + std::to_string(closed));
  EXPECT_EQ(GaugeOf(Gauges().portAlive, {std::to_string(listener.port())}), 1);
  EXPECT_EQ(GaugeOf(Gauges().portAlive, {std::to_string(closed)}), 0);
}

TEST(PortMetrics, CountIsTheGaugeAndAnUnreadableTableGivesNothing) {
  // The fixture: port 22 has 5 sockets (TCP, TCP6 and UDP), 8080 has 3, port 9 none.
  const MetricValues values = PortMetrics({22, 9, 8080, 70000}, HostFixture("sockets"));
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].value(), 1);
  EXPECT_EQ(values[1].value(), 0);
  EXPECT_EQ(values[2].value(), 1);
  // 70000 is above 65535, so no socket has it.
  EXPECT_EQ(values[3].value(), 0);  // not a port number: no socket has it
  EXPECT_EQ(GaugeOf(Gauges().portAlive, {"22"}), 5);
  EXPECT_EQ(GaugeOf(Gauges().portAlive, {"8080"}), 3);

  testlib::TempDir root;
  // A directory at proc/net/udp makes that read fail. The whole call then returns nothing and logs
  // all four table paths.
  std::filesystem::create_directories(root / "proc/net/udp");  // a directory: the read fails
  auto& log = testlib::LogCapture::Get();
  const size_t mark = log.Mark();
  EXPECT_TRUE(PortMetrics({22}, root.path()).empty());
  EXPECT_NE(log.Since(mark).find("[sys][PortMetrics] read /proc/net/tcp,/proc/net/tcp6,"
                                 "/proc/net/udp,/proc/net/udp6 failed, error:read "),
            std::string::npos)
      << log.Since(mark);
}

// A /proc with one process per case: pid, state line, parent.
void WriteStatus(const testlib::TempDir& root, int pid, const std::string& state, int ppid) {
  // Writes a status file with Name, State, Tgid and PPid. An empty state leaves the State line
  // with nothing after the tab.
  const std::string dir = root / ("proc/" + std::to_string(pid));
  std::filesystem::create_directories(dir);
  testlib::WriteFile(dir + "/status", fmt::format("Name:\tp{}\nState:\t{}\nTgid:\t{}\nPPid:\t{}\n",
                                                  pid, state, pid, ppid));
}

// Children of pid 2 are left out, but pid 2 itself is counted. Only the R, D, S and Z counts are
// sent, so the stopped process adds nothing. An entry without a state or without a status file is
// skipped, and a missing /proc gives an empty list.
TEST(ProcessStatus, CountsByStateWithoutKernelThreads) {
  testlib::TempDir root;
  WriteStatus(root, 1, "S (sleeping)", 0);
  WriteStatus(root, 2, "S (sleeping)", 0);  // kthreadd itself is counted
  WriteStatus(root, 3, "I (idle)", 2);
  WriteStatus(root, 4, "R (running)", 2);  // a kernel thread: not counted
  WriteStatus(root, 10, "R (running)", 1);
  WriteStatus(root, 11, "Z (zombie)", 10);
  WriteStatus(root, 12, "D (disk sleep)", 1);
  WriteStatus(root, 13, "T (stopped)", 1);
  WriteStatus(root, 14, "", 1);  // no state: skipped
  std::filesystem::create_directories(root / "proc/15");  // no status file: skipped
  const MetricValues values = ProcessStatus(root.path());
  ExpectValues(values, {{"sys.host.process.count.status.r", 1},
                        {"sys.host.process.count.status.d", 1},
                        {"sys.host.process.count.status.s", 2},
                        {"sys.host.process.count.status.z", 1}});
  EXPECT_TRUE(ProcessStatus(root / "missing").empty());
}

// A /proc/<pid>/stat line with the given CPU ticks (fields 14 and 15).
std::string StatLine(int pid, uint64_t utime, uint64_t stime) {
  // The command name holds a space inside its parentheses, and the state is field 3. Fields 4 to
  // 52 are zero except fields 14 (utime) and 15 (stime), in clock ticks.
  std::string line = fmt::format("{} (busy proc) R", pid);
  for (int field = 4; field <= 52; ++field) {
    line += ' ' + std::to_string(field == 14 ? utime : field == 15 ? stime : 0);
  }
  return line + "\n";
}

TEST(ProcessCpu, TwoAndAHalfCpuSecondsInOneSecondGive250) {
  testlib::TempDir root;
  std::filesystem::create_directories(root / "proc/4242");
  // Ticks per second, so 10 * hz is 10 s of user time.
  const uint64_t hz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  testlib::WriteFile(root / "proc/4242/stat", StatLine(4242, 10 * hz, 2 * hz));
  testlib::ManualClock clock;
  double percent = -1;
  // GetPIDCPUPercent reads the stat file, sleeps on the manual clock and reads it again, so it
  // runs on its own thread. AwaitSleepers(1) returns once the first read is done and the thread
  // sleeps.
  std::jthread measure([&] { percent = GetPIDCPUPercent(clock, {}, 4242, root.path()); });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  // The file now shows 11 s user and 3.5 s system, 14.5 s in all against 12 s before: 2.5 s of CPU
  // over 1 s gives 250 %.
  testlib::WriteFile(root / "proc/4242/stat", StatLine(4242, 11 * hz, 2 * hz + 3 * hz / 2));
  clock.Advance(1s);
  measure.join();
  EXPECT_DOUBLE_EQ(percent, 250);

  // A pid with no stat file gives 0 rather than an error.
  EXPECT_EQ(GetPIDCPUPercent(clock, {}, 4343, root.path()), 0);  // no such process
}

TEST(ProcessCpu, TableLookups) {
  ProcessCpuMap table;
  // A missing pid is a failed Result with this message.
  EXPECT_EQ(getProcessStat(table, 7).message(), "[getProcessStat] GProcessCPUMap no this pid");
  addProcessStat(table, 7, 1.5);
  addProcessStat(table, 7, 2.5);
  // A second add for the same pid replaces the first value.
  EXPECT_EQ(*getProcessStat(table, 7), 2.5);
}

TEST(ProcessCpu, UpdaterLookup) {
  // Blank output means no process, more than one line means several, and a single line gives the
  // pid without its newline.
  EXPECT_EQ(ParsePgrepOutput("").message(), "process not exist");
  EXPECT_EQ(ParsePgrepOutput(" \n").message(), "process not exist");
  EXPECT_EQ(ParsePgrepOutput("12\n34\n").message(), "multiple process");
  EXPECT_EQ(*ParsePgrepOutput("812\n"), "812");

  const sys::BoundedRead reads(kProcessPassTimeout, "test-read");
  // getPid looks on the real host for a command line containing kUpdaterPattern. It fails before
  // any such process runs, returns the pid for exactly one, and fails again with two.
  EXPECT_EQ(getPid(reads).message(), "process not exist");
  auto first = Renamed(std::string("/opt/") + kUpdaterPattern);
  ASSERT_TRUE(first->ready());
  EXPECT_EQ(*getPid(reads), std::to_string(first->pid()));
  const auto second = Renamed(std::string("/opt/") + kUpdaterPattern);
  ASSERT_TRUE(second->ready());
  EXPECT_EQ(getPid(reads).message(), "multiple process");
}

// Runs the common-process sampler on its own thread, moving the manual clock along while it
// measures; true when it returned.
bool RunCommonSampler(testlib::ManualClock& clock, ProcessCpuMap& table, const WatchLists& watch,
                      bool advance) {
  // The sampler runs on a jthread with its stop token. WaitFor polls for up to 20 s. When advance
  // is true, each poll waits up to 20 ms for the sampler to sleep on the clock and then moves the
  // clock 1 s. The stop request and the jthread's join on destruction end the sampler whatever the
  // result.
  std::atomic<bool> done = false;
  const sys::BoundedRead reads(kProcessPassTimeout, "test-read");
  std::jthread sampler([&](std::stop_token token) {
    UpdateCommonProcessStat(clock, token, table, watch, reads);
    done = true;
  });
  const bool finished = testlib::WaitFor(
      [&] {
        if (advance && clock.AwaitSleepers(1, 20ms)) clock.Advance(1s);
        return done.load();
      },
      20000ms);
  sampler.request_stop();
  return finished;
}

TEST(ProcessCpu, CommonSamplerMeasuresWatchedProcesses) {
  const std::string name = fmt::format("commproc-{}", getpid());
  const auto proc = Renamed(name);
  ASSERT_TRUE(proc->ready());
  testlib::ManualClock clock;
  ProcessCpuMap table;
  WatchLists watch;
  watch.Publish({{Watched(name, kProcessTypeCmd)}, {}});
  ASSERT_TRUE(RunCommonSampler(clock, table, watch, true));
  // The sampler wrote a CPU percent for the watched pid into the table.
  const std::optional<double> percent = table.Find(proc->pid());
  ASSERT_TRUE(percent.has_value());
  EXPECT_GE(*percent, 0);

  // An empty name would match every line: it is passed over, nothing is measured.
  ProcessCpuMap untouched;
  // The empty name is skipped, so no pid, the test's own included, gets an entry.
  watch.Publish({{Watched("", kProcessTypeCmd)}, {}});
  EXPECT_TRUE(RunCommonSampler(clock, untouched, watch, false));
  EXPECT_FALSE(untouched.Find(static_cast<int32_t>(getpid())).has_value());

  // With no name to look for the processes are not even listed: under a root without /proc a
  // listing would fail and be logged.
  auto& log = testlib::LogCapture::Get();
  const sys::BoundedRead reads(kProcessPassTimeout, "test-read");
  const testlib::TempDir empty;
  for (const WatchItems& items : {WatchItems{}, WatchItems{{Watched("", kProcessTypeCmd)}, {}}}) {
    watch.Publish(items);
    const size_t mark = log.Mark();
    // A default stop token never asks to stop. With no name to look for, the empty root is never
    // listed, so nothing from getCmdOutBytes is logged.
    UpdateCommonProcessStat(clock, {}, untouched, watch, reads, empty.path());
    EXPECT_EQ(log.Since(mark).find("[sys][getCmdOutBytes]"), std::string::npos);
  }
  watch.Publish({{Watched(name, kProcessTypeCmd)}, {}});
  const size_t mark = log.Mark();
  // With a real name, listing proc under the empty root fails and is logged with that path.
  UpdateCommonProcessStat(clock, {}, untouched, watch, reads, empty.path());
  EXPECT_NE(log.Since(mark).find("[sys][getCmdOutBytes] read " + empty / "proc" + " failed"),
            std::string::npos)
      << log.Since(mark);
}

// Group 1 of the table, as the collection task runs it, over the lists in the histories.
std::vector<std::string> PortGroupMetrics(Histories& histories) {
  // Builds the collection groups from a default config and runs only the collectors of the "port"
  // group. It returns the metric names in the order they come out, expecting every collector to
  // succeed.
  std::vector<std::string> metrics;
  for (const FuncsAndInterval& group : MakeMappers(config::GlobalConfig{}, histories, common::RealClock())) {
    if (group.Name != "port") continue;
    for (const Collector& c : group.Fs) {
      const CollectorResult values = c.run();
      EXPECT_TRUE(values.has_value()) << c.name;
      for (const MetricValue& v : values.value_or(MetricValues{})) metrics.push_back(v.metric());
    }
  }
  return metrics;
}

TEST(PortGroup, WatchesWhatTheListsHold) {
  Histories histories;
  const std::vector<std::string> states = {
      "sys.host.process.count.status.r", "sys.host.process.count.status.d",
      "sys.host.process.count.status.s", "sys.host.process.count.status.z"};
  // With empty lists, the port and process collectors add nothing, and only the four state counts
  // come out.
  EXPECT_EQ(PortGroupMetrics(histories), states);

  const Listener listener;
  // One absent process and the listener's port are published. Then one port value, one alive value
  // of 0, and the state counts follow, in that order.
  histories.watch.Publish(
      {{Watched(fmt::format("absent-{}", getpid()), kProcessTypeCmd)}, {listener.port()}});
  std::vector<std::string> want = {"sys.host.port.alive", "sys.host.process.alive"};
  want.insert(want.end(), states.begin(), states.end());
  EXPECT_EQ(PortGroupMetrics(histories), want);
}

}  // namespace
}  // namespace agent::funcs
