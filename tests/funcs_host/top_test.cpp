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
#include "testlib/process.h"
#include "toolkits/sys/top.h"

namespace agent::funcs {
namespace {

std::string TopFixture(const std::string& name) {
  return testlib::ReadFile(std::string(AGENT_SOURCE_DIR) + "/tests/fixtures/top/" + name);
}

std::string FdCount(int pid) { return "ls -f /proc/" + std::to_string(pid) + "/fd/|wc -l"; }
std::string NameLookup(int pid) {
  return "grep 'Name:' /proc/" + std::to_string(pid) + "/status |awk '{print $2}'";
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

// The captured output with a descriptor count for each of its process lines.
FakeShell CapturedHost() {
  FakeShell shell;
  shell.Answer(sys::kTopCommand, TopFixture("captured.txt"));
  for (int pid : {10270, 10066, 9859, 10225, 10294, 1, 2}) shell.Answer(FdCount(pid), "5\n");
  return shell;
}

TEST(TopReader, SkipsTopItselfTakesTheNextLineAndCompletesCutNames) {
  FakeShell shell = CapturedHost();
  shell.Answer(FdCount(9859), "12\n");
  shell.Answer(NameLookup(1), "process_agent\n");
  const common::Result<std::vector<sys::TopUsage>> got = sys::Top(shell.Runner());
  ASSERT_TRUE(got.ok()) << got.message();
  const std::vector<sys::TopUsage> want = {
      {10270, "cc1plus", "root", 78.9, 1.1, 5},
      {10066, "cc1plus", "root", 31.6, 1.0, 5},
      {9859, "cc1plus", "root", 26.3, 1.3, 12},
      {10225, "cc1plus", "root", 26.3, 0.8, 5},
      {1, "process_agent", "root", 0.0, 0.1, 5},
  };
  EXPECT_EQ(*got, want);
  // No descriptor count for `top` itself nor for lines after the fifth taken one.
  for (int pid : {10294, 2}) {
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), FdCount(pid)), 0) << pid;
  }
}

TEST(TopReader, CutNameStaysWhenTheLookupGivesNothingOrFails) {
  for (bool fails : {false, true}) {
    FakeShell shell = CapturedHost();
    if (!fails) shell.Answer(NameLookup(1), "\n");
    const common::Result<std::vector<sys::TopUsage>> got = sys::Top(shell.Runner());
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 5u);
    EXPECT_EQ(got->back().Process, "process_a+") << fails;
  }
}

TEST(TopReader, FailedDescriptorCountDropsTheLineAndStillCountsIt) {
  FakeShell shell = CapturedHost();
  shell.answers.erase(FdCount(10066));
  const common::Result<std::vector<sys::TopUsage>> got = sys::Top(shell.Runner());
  ASSERT_TRUE(got.ok());
  std::vector<uint32_t> pids;
  for (const sys::TopUsage& u : *got) pids.push_back(u.Pid);
  EXPECT_EQ(pids, (std::vector<uint32_t>{10270, 9859, 10225, 1}));
}

TEST(TopReader, HeaderMissingGivesNoEntriesAndNoError) {
  FakeShell shell = CapturedHost();
  shell.Answer(sys::kTopCommand, TopFixture("no_header.txt"));
  const common::Result<std::vector<sys::TopUsage>> got = sys::Top(shell.Runner());
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(shell.calls, std::vector<std::string>{sys::kTopCommand});
}

// A PID that is not a number never reaches a command line; short lines are not taken; a line
// whose numbers do not parse is dropped.
TEST(TopReader, OddLines) {
  FakeShell shell;
  shell.Answer(sys::kTopCommand, TopFixture("odd_lines.txt"));
  shell.Answer(FdCount(10270), "7\n");
  shell.Answer(FdCount(10225), "7\n");
  const common::Result<std::vector<sys::TopUsage>> got = sys::Top(shell.Runner());
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().Pid, 10270u);
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{sys::kTopCommand, FdCount(10270), FdCount(10225)}));
}

TEST(TopReader, FailedTopRunFailsAndATimedOutOneUsesWhatCame) {
  FakeShell failing;
  EXPECT_FALSE(sys::Top(failing.Runner()).ok());

  FakeShell slow = CapturedHost();
  const std::string text = TopFixture("captured.txt");
  slow.answers[sys::kTopCommand] = {{}, true, text.substr(0, text.find(" 9859"))};
  const common::Result<std::vector<sys::TopUsage>> got = sys::Top(slow.Runner());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 2u);
}

TEST(TopCollector, ValuesTagsAndGaugesPerEntry) {
  FakeShell shell = CapturedHost();
  shell.Answer(FdCount(10270), "3\n");  // one descriptor: "." and ".." are listed too
  shell.Answer(NameLookup(1), "process_agent\n");
  const MetricValues values = funcs::Top(shell.Runner());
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
  EXPECT_TRUE(funcs::Top(failing.Runner()).empty());
}

// Once on this host: the real `top`, descriptor counts and name lookups.
TEST(TopCollector, LiveHost) {
  const MetricValues values = funcs::Top(sys::ShellWithTimeout(sys::kTopTimeout));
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
