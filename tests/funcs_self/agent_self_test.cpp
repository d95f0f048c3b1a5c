/*
 * Checks AgentMetrics and AgentRetry, mostly with AgentSources assembled by hand: a temporary root
 * holding /proc/<pid>/statm files for memory, a pid-to-CPU map for cpuOf, and a fixed result for
 * updaterPid. A failed updater lookup yields the agent's three values and a found one yields five,
 * with each missing reading turned into zero and logged. One test runs HostAgentSources on the
 * real host against two child processes posing as the updater. The process-wide gauges are read
 * back after the calls, since AgentMetrics and AgentRetry set them too.
 */
#include "funcs/agent_self.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>

#include "collector_values.h"
#include "funcs/gauges.h"
#include "funcs/process_cpu.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::funcs {
namespace {

// These pids exist only as keys into the fake root and the CPU map; no such processes are needed.
constexpr int32_t kAgentPid = 100;
constexpr int32_t kUpdaterPid = 200;

// A filesystem root whose /proc/<pid>/statm gives each pid the resident MiB it is given (4 KiB
// pages are assumed by the fixture; the page size is the host's).
struct StatmRoot {
  testlib::TempDir dir;
  void Give(int32_t pid, int64_t mib) {
    // The shift turns MiB into bytes, then pages: 42 MiB is 44040192 bytes, or 10752 pages of 4096
    // bytes, and the metric reads back as 42.
    const int64_t pages = (mib << 20) / ::sysconf(_SC_PAGESIZE);
    std::filesystem::create_directories(dir / ("proc/" + std::to_string(pid)));
    // Only the second statm field, the resident pages, follows from mib; the other fields are
    // filler.
    testlib::WriteFile(dir / ("proc/" + std::to_string(pid) + "/statm"),
                       "9999 " + std::to_string(pages) + " 10 1 0 100 0\n");
  }
};

AgentSources sourcesWith(const StatmRoot& root, std::map<int32_t, double> cpu,
                         common::Result<std::string> updater) {
  AgentSources s;
  s.agentPid = kAgentPid;
  s.root = root.dir.path();
  // The map is copied into the lambda, so the sources stay valid after sourcesWith returns; an
  // absent pid gives the failure text that is later expected in the log.
  s.cpuOf = [cpu](int32_t pid) -> common::Result<double> {
    auto it = cpu.find(pid);
    if (it == cpu.end()) return common::Failure("[getProcessStat] GProcessCPUMap no this pid");
    return it->second;
  };
  // Every call returns the same result; a failure makes AgentMetrics leave out the updater's
  // values.
  s.updaterPid = [updater] { return updater; };
  return s;
}

TEST(AgentMetrics, WithoutASingleUpdaterGivesTheAgentsThreeValues) {
  StatmRoot root;
  root.Give(kAgentPid, 42);
  for (const char* why : {"process not exist", "multiple process"}) {
    auto& log = testlib::LogCapture::Get();
    const size_t mark = log.Mark();
    const MetricValues values =
        AgentMetrics(sourcesWith(root, {{kAgentPid, 12.5}}, common::Failure(why)));
    ExpectValues(values, {{"sys.host.agent.alive", 1},
                          {"sys.host.agent.cpu.usage", 12.5},
                          {"sys.host.agent.memory.used", 42}});
    EXPECT_NE(log.Since(mark).find(std::string("[funcs][AgentMetrics] get agent update pid failed: ") + why),
              std::string::npos);
  }
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().agentStatus, {"cpu"}), 12.5);
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().agentStatus, {"memory"}), 42);
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().agentStatus, {"alive"}), 1);
}

TEST(AgentMetrics, WithTheUpdaterGivesFiveValuesAndMissingReadingsCountAsZero) {
  StatmRoot root;
  root.Give(kAgentPid, 42);
  root.Give(kUpdaterPid, 7);
  // The trailing newline in "200\n" is accepted: the updater's CPU of 250 and its 7 MiB are
  // reported, and the CPU over 100 is left unchanged.
  ExpectValues(AgentMetrics(sourcesWith(root, {{kAgentPid, 1.5}, {kUpdaterPid, 250}}, "200\n")),
               {{"sys.host.agent.alive", 1},
                {"sys.host.agent.cpu.usage", 1.5},
                {"sys.host.agent.memory.used", 42},
                {"sys.host.agentupdate.cpu.usage", 250},
                {"sys.host.agentupdate.memory.used", 7}});
  // The updater gauge labels memory "mem", while the agent gauge uses "memory".
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().agentUpdateStatus, {"cpu"}), 250);
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().agentUpdateStatus, {"mem"}), 7);

  // Neither pid in the CPU table, the updater's memory unreadable: zeros, each miss logged.
  auto& log = testlib::LogCapture::Get();
  const size_t mark = log.Mark();
  // Pid 300 has no statm file under the root, so the updater's memory reads 0 even though the
  // lookup succeeded and five values are still given.
  ExpectValues(AgentMetrics(sourcesWith(root, {}, std::string("300"))),
               {{"sys.host.agent.alive", 1},
                {"sys.host.agent.cpu.usage", 0},
                {"sys.host.agent.memory.used", 42},
                {"sys.host.agentupdate.cpu.usage", 0},
                {"sys.host.agentupdate.memory.used", 0}});
  const std::string logged = log.Since(mark);
  EXPECT_NE(logged.find("[funcs][AgentMetrics] get agent cpu by pid failed: [getProcessStat] "
                        "GProcessCPUMap no this pid"),
            std::string::npos);
  EXPECT_NE(logged.find("[funcs][AgentMetrics] get agent update cpu by pid failed:"),
            std::string::npos);
}

// Two real processes carrying the updater's command line: the host lookup refuses to pick one.
TEST(AgentMetrics, TwoUpdatersOnTheHostAreMultipleProcesses) {
  testlib::TempDir dir;
  std::vector<std::unique_ptr<testlib::ChildProcess>> updaters;
  for (int i = 0; i < 2; ++i) {
    // exec -a makes sleep run with the updater's path as argv[0], so /proc/<pid>/cmdline looks
    // like the updater's.
    updaters.push_back(std::make_unique<testlib::ChildProcess>(
        std::vector<std::string>{"/bin/bash", "-c",
                                 "exec -a /opt/agent-update/bin/agent-update sleep 60"},
        dir.path(), dir / "out", dir / "err"));
  }
  for (const auto& u : updaters) {
    const std::string cmdline = "/proc/" + std::to_string(u->pid()) + "/cmdline";
    // Until bash has exec'd, cmdline still shows bash, so the test waits before the host lookup.
    ASSERT_TRUE(testlib::WaitFor(
        [&] { return testlib::ReadFile(cmdline).starts_with("/opt/agent-update/bin/agent-update"); },
        std::chrono::seconds(5)));
  }
  ProcessCpuMap table;
  // HostAgentSources takes this test process as the agent, so its CPU is set in the table.
  table.Set(static_cast<int32_t>(::getpid()), 12.5);
  const sys::BoundedRead reads(kProcessPassTimeout, "test-read");
  AgentSources host = HostAgentSources(table, reads);
  EXPECT_EQ(host.agentPid, ::getpid());
  EXPECT_DOUBLE_EQ(*host.cpuOf(host.agentPid), 12.5);
  EXPECT_EQ(host.updaterPid().status(), common::Failure("multiple process"));
  const MetricValues values = AgentMetrics(host);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].metric(), "sys.host.agent.alive");
  // Otherwise the children would keep sleeping for 60 seconds.
  for (const auto& u : updaters) u->Signal(SIGKILL);
}

TEST(AgentRetry, ReportsBothCounters) {
  ExpectValues(AgentRetry(3, 0), {{"sys.host.agent.retry", 3}, {"sys.host.agent.gray.retry", 0}});
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().agentRetry), 3);
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().agentRetryGray), 0);
}

}  // namespace
}  // namespace agent::funcs
