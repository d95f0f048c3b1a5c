#include "toolkits/sys/process_table.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/split.h"
#include "fixture_root.h"
#include "testlib/process.h"
#include "toolkits/sys/pid_info.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

using namespace std::chrono_literals;

TEST(CommandText, AsTheToolsShowIt) {
  using namespace std::string_literals;
  EXPECT_EQ(CommandText("/usr/sbin/nginx\0-g\0daemon off;\0"s, "nginx", false),
            "/usr/sbin/nginx -g daemon off;");
  EXPECT_EQ(CommandText("title with spaces\0\0\0"s, "x", false), "title with spaces");
  EXPECT_EQ(CommandText("a\nb\tc\x7f\0"s, "x", false), "a b?c?");
  EXPECT_EQ(CommandText("", "kthreadd", false), "[kthreadd]");
  EXPECT_EQ(CommandText("\0"s, "sh", true), "[sh] <defunct>");
}

TEST(PsProcess, FiguresAsTheToolComputesThem) {
  // Started 1000 ticks after boot, 50 s ago with 100 ticks a second; 1234 ticks of CPU time.
  const std::string stat =
      "42 (my (odd) name) S 1 42 42 0 -1 4194560 100 0 0 0 1000 234 0 0 20 0 1 0 1000 "
      "10000000 500 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0";
  const std::string status = "Name:\tmy (odd) name\nUid:\t0\t1001\t0\t0\nVmSize:\t  9766 kB\n"
                             "VmRSS:\t  2000 kB\n";
  const auto p = ParsePsProcess(42, stat, status, std::string("prog\0arg\0", 9), 60, 100, 16000);
  ASSERT_TRUE(p.ok()) << p.message();
  EXPECT_EQ(p->User, "1001");  // the effective uid, named later
  EXPECT_EQ(p->Cpu, 24.6);     // 1234 / 5000 ticks
  EXPECT_EQ(p->Mem, 12.5);     // 2000 / 16000
  EXPECT_EQ(p->Vsz, 9766u);
  EXPECT_EQ(p->Rss, 2000u);
  EXPECT_EQ(p->Command, "prog arg");

  // Several CPUs busy since the start: no tenth from 100 on; the memory share stops at 99.9.
  const auto busy = ParsePsProcess(42, stat, "Uid:\t0\t0\t0\t0\nVmRSS:\t 99999 kB\n", "", 12.5,
                                   100, 16000);
  ASSERT_TRUE(busy.ok());
  EXPECT_EQ(busy->Cpu, 493);  // 1234 ticks over 2.5 s: 493.6 %, shown as 493
  EXPECT_EQ(busy->Mem, 99.9);
  EXPECT_EQ(busy->Command, "[my (odd) name]");
  EXPECT_EQ(PsLine(*p), "1001 42 24.6 12.5 9766 2000 prog arg");

  EXPECT_FALSE(ParsePsProcess(42, "42 (x) S", status, "", 60, 100, 16000).ok());
  EXPECT_FALSE(ParsePsProcess(42, stat, "Name:\tx\n", "", 60, 100, 16000).ok());  // no Uid
}

// ---- Against the tools on this host ----

// One `ps aux` line by pid: the columns the reader gives.
std::map<int32_t, PsProcess> ToolPs() {
  const testlib::RunResult ps = testlib::Run({"/bin/ps", "aux"}, "/");
  EXPECT_EQ(ps.status, 0) << ps.err;
  std::map<int32_t, PsProcess> byPid;
  bool header = true;
  common::ForEachLine(ps.out, [&](std::string_view line) {
    if (std::exchange(header, false)) return;
    // USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND: the command is the rest of the
    // line after the tenth column, spaces and all.
    std::vector<std::string_view> words;
    size_t at = 0;
    while (words.size() < 10) {
      at = line.find_first_not_of(' ', at);
      const size_t end = line.find(' ', at);
      words.push_back(line.substr(at, end - at));
      at = end;
    }
    PsProcess p;
    p.User = words[0];
    p.Pid = static_cast<int32_t>(*ParseUint64(words[1]));
    p.Cpu = *ParseDouble(words[2]);
    p.Mem = *ParseDouble(words[3]);
    p.Vsz = *ParseUint64(words[4]);
    p.Rss = *ParseUint64(words[5]);
    p.Command = std::string(line.substr(line.find_first_not_of(' ', at)));
    byPid[p.Pid] = p;
  });
  return byPid;
}

// Processes that stay put while the test runs: a sleeping one of a user whose name is cut, one
// with blanks, a tab and a line feed in its arguments, and a zombie.
class QuietProcesses {
 public:
  QuietProcesses()
      : plain_({"/bin/sleep", "120"}, dir_.path(), dir_ / "out1", dir_ / "err1"),
        odd_({"/usr/bin/perl", "-e", "sleep 120", "--", "two  spaces\ttab\nline", "arg with space"},
             dir_.path(), dir_ / "out2", dir_ / "err2") {
    if (::geteuid() == 0) {
      named_.emplace(std::vector<std::string>{"/usr/bin/setpriv", "--reuid=998", "--regid=998",
                                              "--clear-groups", "/bin/sleep", "120"},
                     dir_.path(), dir_ / "out3", dir_ / "err3");
    }
    zombie_ = ::fork();
    if (zombie_ == 0) ::_exit(0);
    testlib::WaitFor(
        [this] { return ReadPidStatus("/", zombie_).value_or(PidStatus{}).State == "Z"; }, 5s);
    // The sleeps are running their own programs once their command lines say so.
    auto started = [](pid_t pid) {
      return ReadCmdline("/", pid).value_or(std::vector<std::string>{}).size() == 2;
    };
    testlib::WaitFor([&] { return started(plain_.pid()); }, 5s);
    testlib::WaitFor([&] { return !named_ || started(named_->pid()); }, 5s);
  }
  ~QuietProcesses() {
    int status = 0;
    if (zombie_ > 0) ::waitpid(zombie_, &status, 0);
  }
  std::vector<int32_t> Pids() const {
    std::vector<int32_t> pids = {plain_.pid(), odd_.pid(), zombie_};
    if (named_) pids.push_back(named_->pid());
    return pids;
  }

 private:
  testlib::TempDir dir_;
  testlib::ChildProcess plain_;
  testlib::ChildProcess odd_;
  std::optional<testlib::ChildProcess> named_;
  pid_t zombie_ = -1;
};

std::string Describe(const PsProcess& p) { return PsLine(p); }

// `ps aux` before and after the reader's pass. A process whose line is the same in both had
// those figures during the pass too: the reader must give exactly them. Processes that change
// (busy ones, whose %CPU moves) are compared on the columns that stay (user, command), and the
// ones that come or go between the runs are passed over.
TEST(PsAuxAgainstPs, SameFiguresForEveryStableProcess) {
  const QuietProcesses quiet;
  const std::map<int32_t, PsProcess> before = ToolPs();
  const common::Result<std::vector<PsProcess>> reader = PsAux();
  const std::map<int32_t, PsProcess> after = ToolPs();
  ASSERT_TRUE(reader.ok()) << reader.message();
  std::map<int32_t, PsProcess> read;
  for (const PsProcess& p : *reader) read[p.Pid] = p;

  size_t exact = 0;
  for (const auto& [pid, was] : before) {
    const auto later = after.find(pid);
    if (later == after.end() || later->second.Command != was.Command) continue;  // came or went
    // A kernel worker renames itself for each work queue it serves ("[kworker/0:0-events]", then
    // "[kworker/0:0-mm_percpu_wq]"), also between two runs that show the same name.
    if (was.Command.rfind("[kworker/", 0) == 0) continue;
    const auto got = read.find(pid);
    ASSERT_NE(got, read.end()) << Describe(was);
    EXPECT_EQ(got->second.User, was.User) << Describe(was);
    EXPECT_EQ(got->second.Command, was.Command);
    if (later->second == was) {
      EXPECT_EQ(got->second, was)
          << "reader: " << Describe(got->second) << "\nps:     " << Describe(was);
      ++exact;
    }
  }
  EXPECT_GE(exact, 3u);  // at least the test's quiet processes
  for (int32_t pid : quiet.Pids()) {
    ASSERT_TRUE(read.contains(pid) && before.contains(pid)) << pid;
    EXPECT_EQ(read[pid].Command, before.at(pid).Command);
    EXPECT_EQ(read[pid].User, before.at(pid).User);
  }
}

std::set<int32_t> ToolPgrep(const std::string& pattern) {
  const testlib::RunResult pgrep = testlib::Run({"/usr/bin/pgrep", "-f", "--", pattern}, "/");
  std::set<int32_t> pids;
  common::ForEachLine(pgrep.out, [&pids](std::string_view line) {
    if (auto pid = ParseUint64(line)) pids.insert(static_cast<int32_t>(*pid));
  });
  return pids;
}

// `pgrep -f` before and after the reader's pass for each pattern: the reader finds exactly those
// pids in a round where both runs agree. Other programs start processes meanwhile, and one that
// lives for milliseconds can fall between the two runs, so a round that disagrees is tried again;
// when none agrees, every pid that both runs of a round found must be in the reader's list.
TEST(PgrepAgainstPgrep, SameProcessesForEachPattern) {
  const QuietProcesses quiet;
  for (const std::string& pattern :
       {std::string("sleep 120"), std::string("^sleep 1[0-9]+$"), std::string("^\\[kthreadd\\]$"),
        std::string("<defunct>"), std::string("two  spaces.tab line arg with space$"),
        std::string("agent-update/bin/agent-update"), std::string("^/"), std::string("(sh|sleep) "),
        std::string("[[:digit:]]{3}"), std::string(".")}) {
    bool agreed = false;
    std::set<int32_t> both, either, got;
    for (int round = 0; round < 10 && !agreed; ++round) {
      const std::set<int32_t> before = ToolPgrep(pattern);
      // 0: leave nobody out; pgrep leaves out itself, the reader has no process of its own here.
      const common::Result<std::vector<int32_t>> reader = PgrepFull(pattern, 0);
      const std::set<int32_t> after = ToolPgrep(pattern);
      ASSERT_TRUE(reader.ok()) << reader.message();
      got = std::set<int32_t>(reader->begin(), reader->end());
      agreed = before == after && got == before;
      both.clear();
      std::set_intersection(before.begin(), before.end(), after.begin(), after.end(),
                            std::inserter(both, both.end()));
      either = before;
      either.insert(after.begin(), after.end());
    }
    if (agreed) continue;
    for (int32_t pid : both) EXPECT_TRUE(got.contains(pid)) << pattern << " " << pid;
    // A pid the reader alone listed was a process that came and went between the two runs.
    for (int32_t pid : got) {
      if (!either.contains(pid)) EXPECT_NE(::kill(pid, 0), 0) << pattern << " " << pid;
    }
  }
}

TEST(PgrepFull, LeavesOutTheCallerAndRejectsABadPattern) {
  const std::string self = std::to_string(::getpid());
  const auto all = PgrepFull(".", 0);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(std::count(all->begin(), all->end(), ::getpid()) == 1);
  const auto others = PgrepFull(".", ::getpid());
  ASSERT_TRUE(others.ok());
  EXPECT_EQ(std::count(others->begin(), others->end(), ::getpid()), 0);
  EXPECT_FALSE(PgrepFull("(", 0).ok());
}

}  // namespace
}  // namespace agent::sys
