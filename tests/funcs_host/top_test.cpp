#include "funcs/top.h"

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

#include "collector_values.h"
#include "fixture_root.h"
#include "funcs/gauges.h"
#include "metrics/registry.h"
#include "testlib/process.h"
#include "toolkits/sys/top.h"

namespace agent::funcs {
namespace {

std::string TopFixture(const std::string& name) {
  return testlib::ReadFile(std::string(AGENT_SOURCE_DIR) + "/tests/fixtures/top/" + name);
}

// A shell that answers recorded outputs by command line and records every command it was given.
// A command it has no answer for fails.
struct FakeShell {
  std::map<std::string, sys::ShellRun> answers;
  std::vector<std::string> calls;

  sys::ShellRunner Runner() {
    return [this](const std::string& cmd) {
      calls.push_back(cmd);
      auto it = answers.find(cmd);
      if (it == answers.end()) return sys::ShellRun{common::Failure("exit status 1"), false, ""};
      return it->second;
    };
  }
  void Answer(const std::string& cmd, std::string output) { answers[cmd] = {{}, false, output}; }
};

// A /proc under a temporary root: per process, exactly `descriptors` entries in its fd directory
// and, when `name` is given, a status file naming it.
struct FakeProc {
  testlib::TempDir root;

  void Process(int pid, int descriptors, const std::string& name = "") {
    const std::string dir = root / ("proc/" + std::to_string(pid));
    std::filesystem::remove_all(dir + "/fd");
    std::filesystem::create_directories(dir + "/fd");
    for (int fd = 0; fd < descriptors; ++fd) testlib::WriteFile(dir + "/fd/" + std::to_string(fd), "");
    if (!name.empty()) {
      testlib::WriteFile(dir + "/status", "Name:\t" + name + "\nUmask:\t0022\nState:\tS (sleeping)\n");
    }
  }
};

// The captured output, and a process directory with 3 descriptors for each of its process lines.
FakeShell CapturedHost(FakeProc& proc) {
  FakeShell shell;
  shell.Answer(sys::kTopCommand, TopFixture("captured.txt"));
  for (int pid : {10270, 10066, 9859, 10225, 10294, 1, 2}) proc.Process(pid, 3);
  return shell;
}

TEST(TopReader, SkipsTopItselfTakesTheNextLineAndCompletesCutNames) {
  FakeProc proc;
  FakeShell shell = CapturedHost(proc);
  proc.Process(9859, 10);
  proc.Process(1, 3, "process_agent");
  const common::Result<std::vector<sys::TopUsage>> got = sys::Top(shell.Runner(), proc.root.path());
  ASSERT_TRUE(got.ok()) << got.message();
  const std::vector<sys::TopUsage> want = {
      {10270, "cc1plus", "root", 78.9, 1.1, 5},
      {10066, "cc1plus", "root", 31.6, 1.0, 5},
      {9859, "cc1plus", "root", 26.3, 1.3, 12},
      {10225, "cc1plus", "root", 26.3, 0.8, 5},
      {1, "process_agent", "root", 0.0, 0.1, 5},
  };
  EXPECT_EQ(*got, want);
  EXPECT_EQ(shell.calls, std::vector<std::string>{sys::kTopCommand});  // nothing else is run
}

TEST(TopReader, CutNameStaysWhenTheLookupGivesNothingOrFails) {
  for (const std::string status : {"", "Name:\n", "Umask:\t0022\n"}) {
    FakeProc proc;
    FakeShell shell = CapturedHost(proc);
    if (!status.empty()) testlib::WriteFile(proc.root / "proc/1/status", status);
    const common::Result<std::vector<sys::TopUsage>> got =
        sys::Top(shell.Runner(), proc.root.path());
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 5u);
    EXPECT_EQ(got->back().Process, "process_a+") << status;
  }
}

// As awk '{print $2}' over the lines grep 'Name:' picks, line feeds removed.
TEST(TopReader, StatusName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Name:\tkworker/0:1H-kb\nState:\tI (idle)\n", "kworker/0:1H-kb"},
      {"Name:\tmy prog\n", "my"},           // a name with a space: its first word
      {"Name:\ta\rb\n", "a\rb"},            // only spaces and tabs separate words
      {"  Name:   x  \n", "x"},
      {"Name:\n", ""},
      {"State:\tS\n", ""},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(sys::ParseStatusName(status), want) << status;
}

// As `ls -f /proc/<pid>/fd/|wc -l` gives: "." and ".." are counted, and a directory that cannot
// be listed (the process has ended) counts 0 and the line is still reported.
TEST(TopReader, DescriptorCountOfAnEndedProcessIsZero) {
  FakeProc proc;
  FakeShell shell = CapturedHost(proc);
  std::filesystem::remove_all(proc.root / "proc/10066");
  const common::Result<std::vector<sys::TopUsage>> got = sys::Top(shell.Runner(), proc.root.path());
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 5u);
  EXPECT_EQ((*got)[1].Pid, 10066u);
  EXPECT_EQ((*got)[1].File, 0);
  EXPECT_EQ(sys::CountFdEntries(proc.root.path(), 10270), 5);
}

TEST(TopReader, HeaderMissingGivesNoEntriesAndNoError) {
  FakeProc proc;
  FakeShell shell = CapturedHost(proc);
  shell.Answer(sys::kTopCommand, TopFixture("no_header.txt"));
  const common::Result<std::vector<sys::TopUsage>> got = sys::Top(shell.Runner(), proc.root.path());
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());

  // Only the first 20 lines are read: a header below them is not seen.
  shell.Answer(sys::kTopCommand, std::string(sys::kTopLines, '\n') + TopFixture("captured.txt"));
  EXPECT_TRUE(sys::Top(shell.Runner(), proc.root.path())->empty());
  shell.Answer(sys::kTopCommand, std::string(sys::kTopLines - 8, '\n') + TopFixture("captured.txt"));
  EXPECT_EQ(sys::Top(shell.Runner(), proc.root.path())->size(), 1u);
}

// A PID that is not a number never names a directory; short lines are not taken; a line whose
// numbers do not parse is dropped.
TEST(TopReader, OddLines) {
  FakeProc proc;
  FakeShell shell;
  shell.Answer(sys::kTopCommand, TopFixture("odd_lines.txt"));
  proc.Process(10270, 5);
  proc.Process(10225, 5);
  const common::Result<std::vector<sys::TopUsage>> got = sys::Top(shell.Runner(), proc.root.path());
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().Pid, 10270u);
  EXPECT_EQ(got->front().File, 7);
}

TEST(TopReader, FailedTopRunFailsAndATimedOutOneUsesWhatCame) {
  FakeProc proc;
  FakeShell failing;
  EXPECT_FALSE(sys::Top(failing.Runner(), proc.root.path()).ok());

  FakeShell slow = CapturedHost(proc);
  const std::string text = TopFixture("captured.txt");
  slow.answers[sys::kTopCommand] = {{}, true, text.substr(0, text.find(" 9859"))};
  const common::Result<std::vector<sys::TopUsage>> got = sys::Top(slow.Runner(), proc.root.path());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 2u);
}

TEST(TopCollector, ValuesTagsAndGaugesPerEntry) {
  FakeProc proc;
  FakeShell shell = CapturedHost(proc);
  proc.Process(10270, 1);  // one descriptor: "." and ".." are listed too
  proc.Process(1, 3, "process_agent");
  const MetricValues values = funcs::Top(shell.Runner(), proc.root.path());
  ASSERT_EQ(values.size(), 15u);
  const std::string tag = "pid=10270,process=cc1plus,user=root";
  const std::vector<std::pair<std::string, double>> first = {
      {"sys.host.topprocess.cpu.usage", 78.9},
      {"sys.host.topprocess.memory.usage", 1.1},
      {"sys.host.topprocess.open.file", 3}};
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(values[i].metric(), first[i].first);
    EXPECT_DOUBLE_EQ(values[i].value(), first[i].second);
    EXPECT_EQ(values[i].tags(), tag);
    EXPECT_EQ(values[i].metrictype(), "gauge");
  }
  EXPECT_EQ(values[12].tags(), "pid=1,process=process_agent,user=root");
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().topProcessCpu, {"cc1plus", "10270"}), 78.9);
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().topProcessMemory, {"process_agent", "1"}), 0.1);
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().topProcessOpenFileNum, {"cc1plus", "10270"}), 3);

  FakeShell failing;
  EXPECT_TRUE(funcs::Top(failing.Runner(), proc.root.path()).empty());
}

// The gauges hold the five of the last pass only: a process that left the five has no series in
// the exposition after the next pass, and a failed pass leaves none.
TEST(TopCollector, SeriesOfAProcessThatLeftTheFiveGo) {
  FakeProc proc;
  FakeShell shell = CapturedHost(proc);
  metrics::Registry registry;
  const HostGauges& g = Gauges();
  for (const GaugePtr& gauge : {g.topProcessCpu, g.topProcessMemory, g.topProcessOpenFileNum}) {
    registry.Register(gauge);
  }
  ASSERT_EQ(funcs::Top(shell.Runner(), proc.root.path()).size(), 15u);
  EXPECT_NE(registry.Gather().find(R"({pid="10270",process="cc1plus"})"), std::string::npos);

  std::string text = TopFixture("captured.txt");
  const size_t line = text.find("10270 root");
  text.erase(line, text.find('\n', line) + 1 - line);
  shell.Answer(sys::kTopCommand, text);
  ASSERT_EQ(funcs::Top(shell.Runner(), proc.root.path()).size(), 15u);
  const std::string exposed = registry.Gather();
  EXPECT_EQ(exposed.find(R"(pid="10270")"), std::string::npos) << exposed;
  EXPECT_NE(exposed.find(R"(sys_host_top_process_cpu{pid="2",process="kthreadd"} 0)"),
            std::string::npos)
      << exposed;
  for (const GaugePtr& gauge : {g.topProcessCpu, g.topProcessMemory, g.topProcessOpenFileNum}) {
    EXPECT_EQ(gauge->Snapshot().size(), 5u) << gauge->Name();
  }

  FakeShell failing;
  EXPECT_TRUE(funcs::Top(failing.Runner(), proc.root.path()).empty());
  EXPECT_EQ(registry.Gather(), "");
}

// Once on this host: the real `top`, descriptor counts and name lookups.
TEST(TopCollector, LiveHost) {
  const MetricValues values = funcs::Top(sys::ProgramWithTimeout(sys::kTopTimeout));
  ASSERT_FALSE(values.empty());
  ASSERT_LE(values.size(), 15u);
  ASSERT_EQ(values.size() % 3, 0u);
  const std::regex tag(R"(pid=\d+,process=[^,]+,user=\S+)");
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_TRUE(std::regex_match(values[i].tags(), tag)) << values[i].tags();
    EXPECT_EQ(values[i].tags().find(",process=top,"), std::string::npos);
    // The descriptor count includes . and .. for a process that still runs (a short-lived
    // one among the five, a compiler on a busy host, may be gone by the time it is counted).
    const std::string pid = values[i].tags().substr(4, values[i].tags().find(',') - 4);
    if (i % 3 == 2 && ::kill(std::stoi(pid), 0) == 0) {
      EXPECT_GE(values[i].value(), 2) << values[i].tags();
    }
  }
}

}  // namespace
}  // namespace agent::funcs
