// The CPU sampler's history and the CPU collector's arithmetic.
#include "funcs/cpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "fixture_root.h"
#include "funcs/gauges.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::funcs {
namespace {

using sys::CpuUsage;
using sys::ProcStat;

// A sample from /proc/stat text.
ProcStat Sample(const std::string& text) { return sys::ParseProcStat(text); }

// The value of one metric (with its tag string) in a result; NaN when absent.
double ValueOf(const MetricValues& values, const std::string& metric, const std::string& tags) {
  for (const MetricValue& v : values) {
    if (v.metric() == metric && v.tags() == tags) return v.value();
  }
  return std::nan("");
}

double GaugeValue(const GaugePtr& gauge, const std::string& cpu) {
  double value = std::nan("");
  gauge->Get({cpu}, value);
  return value;
}

TEST(CpuPercentsOf, SharesOfTheTotalDelta) {
  // Over 200 ticks: user 60, nice 10, system 30, idle 80, iowait 6, irq 4, softirq 6, steal 2,
  // guest 2 (guest is counted inside user by the kernel, here it is just a column).
  CpuCounterPair pair{{1060, 10, 530, 1080, 6, 4, 6, 2, 2, 0}, {1000, 0, 500, 1000, 0, 0, 0, 0, 0, 0}};
  pair.newest.Total = pair.previous.Total + 200;
  CpuPercents p = CpuPercentsOf(pair);
  EXPECT_DOUBLE_EQ(p.usage, 60);
  EXPECT_DOUBLE_EQ(p.idle, 40);
  EXPECT_DOUBLE_EQ(p.user, 30);
  EXPECT_DOUBLE_EQ(p.nice, 5);
  EXPECT_DOUBLE_EQ(p.system, 15);
  EXPECT_DOUBLE_EQ(p.iowait, 3);
  EXPECT_DOUBLE_EQ(p.irq, 2);
  EXPECT_DOUBLE_EQ(p.softirq, 3);
  EXPECT_DOUBLE_EQ(p.steal, 1);
  EXPECT_DOUBLE_EQ(p.guest, 1);
  EXPECT_FALSE(p.HasNaN());
}

TEST(CpuPercentsOf, IowaitSteppingBackIsZeroAndTheRestStillCount) {
  size_t mark = testlib::LogCapture::Get().Mark();
  CpuCounterPair pair{{150, 0, 0, 150, 5, 0, 0, 0, 0, 305}, {100, 0, 0, 100, 10, 0, 0, 0, 0, 210}};
  CpuPercents p = CpuPercentsOf(pair);
  EXPECT_EQ(p.iowait, 0);
  EXPECT_DOUBLE_EQ(p.user, 100 * 50 / 95.0);
  EXPECT_DOUBLE_EQ(p.idle, 100 * 50 / 95.0);
  EXPECT_FALSE(p.HasNaN());
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                "[funcs][cpuIowait] procStatHistory[0].Cpu.Iowait is less than "
                "procStatHistory[1].Cpu.Iowait"),
            std::string::npos);
}

TEST(CpuPercentsOf, NoTickMeansNaN) {
  CpuUsage same{1, 2, 3, 4, 5, 6, 7, 8, 9, 45};
  EXPECT_TRUE(CpuPercentsOf({same, same}).HasNaN());
  EXPECT_TRUE(std::isnan(CpuPercentsOf({same, same}).usage));
}

TEST(CpuMetrics, EmptyUntilTwoSamplesAndNoGaugeTouched) {
  CpuStatHistory history;
  EXPECT_TRUE(CpuMetrics(history).empty());
  history.Push(Sample("cpu  1 0 0 1 0 0 0 0 0 0\ncpuFirst 1 0 0 1 0 0 0 0 0 0\n"));
  EXPECT_FALSE(history.Prepared());
  EXPECT_TRUE(CpuMetrics(history).empty());
  double unused;
  EXPECT_FALSE(Gauges().cpuUsage->Get({"cpuFirst"}, unused));
}

TEST(CpuMetrics, ValuesTagsOrderAndSoftirqCounts) {
  CpuStatHistory history;
  // Over 10000 ticks per CPU: cpu0 softirq 50.00 %, cpu1 49.99 %, cpu2 90 %, cpu3 none.
  // The whole-host line has 95 % softirq but is never counted.
  history.Push(Sample(
      "cpu  0 0 0 0 0 0 0 0 0\n"
      "cpu0 0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0 0\n"
      "cpu2 0 0 0 0 0 0 0 0 0\ncpu3 0 0 0 0 0 0 0 0 0\n"));
  history.Push(Sample(
      "cpu  0 0 0 500 0 0 9500 0 0\n"
      "cpu0 0 0 0 5000 0 0 5000 0 0\ncpu1 0 0 0 5001 0 0 4999 0 0\n"
      "cpu2 0 0 0 1000 0 0 9000 0 0\ncpu3 2500 0 2500 5000 0 0 0 0 0\n"));
  MetricValues values = CpuMetrics(history);
  ASSERT_EQ(values.size(), 5 * 10 + 4u);

  const char* order[] = {"sys.host.cpu.usage", "sys.host.cpu.iowait", "sys.host.cpu.irq",
                         "sys.host.cpu.softirq", "sys.host.cpu.idle", "sys.host.cpu.user",
                         "sys.host.cpu.nice", "sys.host.cpu.system", "sys.host.cpu.steal",
                         "sys.host.cpu.guest"};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(values[i].metric(), order[i]);
    EXPECT_EQ(values[i].tags(), "cpu=cpu");
    EXPECT_EQ(values[i].metrictype(), "gauge");
  }
  EXPECT_EQ(ValueOf(values, "sys.host.cpu.softirq", "cpu=cpu"), 95);
  EXPECT_EQ(ValueOf(values, "sys.host.cpu.softirq", "cpu=cpu1"), 50);  // 49.99 sent rounded
  EXPECT_EQ(ValueOf(values, "sys.host.cpu.usage", "cpu=cpu3"), 50);
  EXPECT_EQ(ValueOf(values, "sys.host.cpu.user", "cpu=cpu3"), 25);
  // Gauges keep the unrounded value.
  EXPECT_DOUBLE_EQ(GaugeValue(Gauges().cpuSoftirq, "cpu1"), 49.99);

  const char* counts[] = {"sys.host.cpu.softirq.higher50", "sys.host.cpu.softirq.higher70",
                          "sys.host.cpu.softirq.higher85", "sys.host.cpu.softirq.higher90"};
  const double want[] = {2, 1, 1, 1};  // cpu0 (exactly 50) and cpu2 (90)
  for (size_t i = 0; i < 4; ++i) {
    const MetricValue& v = values[50 + i];
    EXPECT_EQ(v.metric(), counts[i]);
    EXPECT_EQ(v.tags(), "");
    EXPECT_EQ(v.value(), want[i]) << counts[i];
  }
  EXPECT_EQ(GaugeValue(Gauges().cpuSoftirqHigher50, "cpu"), 2);
  EXPECT_EQ(GaugeValue(Gauges().cpuSoftirqHigher90, "cpu"), 1);
}

TEST(CpuMetrics, NoCpuAboveFiftyStillSendsFourZeroCounts) {
  CpuStatHistory history;
  history.Push(Sample("cpu  0 0 0 0\ncpu0 0 0 0 0\n"));
  history.Push(Sample("cpu  10 0 0 90\ncpu0 10 0 0 90\n"));
  MetricValues values = CpuMetrics(history);
  ASSERT_EQ(values.size(), 24u);
  for (size_t i = 20; i < 24; ++i) EXPECT_EQ(values[i].value(), 0);
}

TEST(CpuMetrics, SecondSampleWithoutTicksSkipsThatCpuWithTheNaNMessage) {
  size_t mark = testlib::LogCapture::Get().Mark();
  CpuStatHistory history;
  history.Push(Sample("cpu  10 0 0 10\ncpu0 5 0 0 5\ncpu1 5 0 0 5\n"));
  history.Push(Sample("cpu  20 0 0 20\ncpu0 15 0 0 15\ncpu1 5 0 0 5\n"));
  MetricValues values = CpuMetrics(history);
  EXPECT_EQ(values.size(), 2 * 10 + 4u);
  EXPECT_EQ(ValueOf(values, "sys.host.cpu.usage", "cpu=cpu0"), 50);
  EXPECT_TRUE(std::isnan(ValueOf(values, "sys.host.cpu.usage", "cpu=cpu1")));
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                "[funcs][CpuMetrics] Value nan exist. cpu: cpu1, total: 10 \n"),
            std::string::npos);
}

TEST(CpuStatHistory, CpuWithoutTicksKeepsItsLastInterval) {
  CpuStatHistory history;
  history.Push(Sample("cpu0 0 0 0 0\ncpu1 0 0 0 0\n"));
  history.Push(Sample("cpu0 30 0 0 70\ncpu1 10 0 0 90\n"));
  MetricValues first = CpuMetrics(history);
  EXPECT_EQ(ValueOf(first, "sys.host.cpu.usage", "cpu=cpu0"), 30);
  EXPECT_EQ(ValueOf(first, "sys.host.cpu.usage", "cpu=cpu1"), 10);

  // cpu0 does not move for two samples; cpu1 goes on.
  for (const char* text : {"cpu0 30 0 0 70\ncpu1 60 0 0 140\n", "cpu0 30 0 0 70\ncpu1 60 0 0 240\n"}) {
    history.Push(Sample(text));
    MetricValues values = CpuMetrics(history);
    EXPECT_EQ(ValueOf(values, "sys.host.cpu.usage", "cpu=cpu0"), 30) << text;
    EXPECT_EQ(ValueOf(values, "sys.host.cpu.idle", "cpu=cpu0"), 70) << text;
  }
  EXPECT_EQ(ValueOf(CpuMetrics(history), "sys.host.cpu.usage", "cpu=cpu1"), 0);

  // When cpu0 moves again, its new interval is measured from its last counters.
  history.Push(Sample("cpu0 80 0 0 120\ncpu1 60 0 0 340\n"));
  EXPECT_EQ(ValueOf(CpuMetrics(history), "sys.host.cpu.usage", "cpu=cpu0"), 50);
}

TEST(CpuStatHistory, SubstitutionNeverChangesARecordHandedOut) {
  CpuStatHistory history;
  history.Push(Sample("cpu0 0 0 0 0\n"));
  history.Push(Sample("cpu0 10 0 0 10\n"));
  std::array<ProcStatRef, 2> before = history.Slots();
  history.Push(Sample("cpu0 10 0 0 10\n"));  // no tick: cpu0's pair is kept
  EXPECT_EQ(before[0]->Cpus.at("cpu0").Total, 20u);
  EXPECT_EQ(before[1]->Cpus.at("cpu0").Total, 0u);
  std::array<ProcStatRef, 2> after = history.Slots();
  EXPECT_EQ(after[0]->Cpus.at("cpu0").Total, 20u);
  EXPECT_EQ(after[1]->Cpus.at("cpu0").Total, 0u);
}

// A CPU brought online after start has no previous counters: it is left out for one collection
// and reported from the next; a CPU taken offline simply stops being reported.
TEST(CpuStatHistory, HotPluggedCpus) {
  CpuStatHistory history;
  history.Push(Sample("cpu  0 0 0 0\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n"));
  history.Push(Sample("cpu  20 0 0 20\ncpu0 10 0 0 10\ncpu1 10 0 0 10\n"));
  history.Push(Sample("cpu  40 0 0 40\ncpu0 20 0 0 20\ncpu2 5 0 0 5\n"));  // cpu1 off, cpu2 on
  EXPECT_TRUE(std::isnan(cpuUsage(history, "no-such-cpu")));
  MetricValues values = CpuMetrics(history);
  EXPECT_EQ(values.size(), 2 * 10 + 4u);  // "cpu" and cpu0
  EXPECT_TRUE(std::isnan(ValueOf(values, "sys.host.cpu.usage", "cpu=cpu1")));
  EXPECT_TRUE(std::isnan(ValueOf(values, "sys.host.cpu.usage", "cpu=cpu2")));

  history.Push(Sample("cpu  60 0 0 60\ncpu0 30 0 0 30\ncpu2 15 0 0 15\n"));
  values = CpuMetrics(history);
  EXPECT_EQ(values.size(), 3 * 10 + 4u);
  EXPECT_EQ(ValueOf(values, "sys.host.cpu.usage", "cpu=cpu2"), 50);
}

TEST(CpuMetrics, CapturedHostOneSecondApart) {
  CpuStatHistory history;
  ASSERT_TRUE(UpdateCpuStat(history, HostFixture("debian12_2cpu")).ok());
  ASSERT_TRUE(UpdateCpuStat(history, HostFixture("debian12_2cpu_later")).ok());
  EXPECT_FALSE(UpdateCpuStat(history, HostFixture("no_such_tree")).ok());  // history unchanged
  // cpu1 4395.. -> see the fixture files: 6218 0 4340 24996 318 0 138 -> 6244 0 4374 25038 318 0 138
  const double total = (6244 + 4374 + 25038 + 318 + 138) - (6218 + 4340 + 24996 + 318 + 138);
  MetricValues values = CpuMetrics(history);
  EXPECT_EQ(values.size(), 3 * 10 + 4u);
  EXPECT_EQ(ValueOf(values, "sys.host.cpu.user", "cpu=cpu1"),
            RoundOneDecimal(100 * 26 / total));
  EXPECT_EQ(ValueOf(values, "sys.host.cpu.system", "cpu=cpu1"),
            RoundOneDecimal(100 * 34 / total));
  EXPECT_EQ(ValueOf(values, "sys.host.cpu.idle", "cpu=cpu1"), RoundOneDecimal(100 * 42 / total));
  EXPECT_EQ(ValueOf(values, "sys.host.cpu.usage", "cpu=cpu1"),
            RoundOneDecimal(100 * (total - 42) / total));
}

TEST(CpuPercentageFunctions, ReadTheGivenHistory) {
  CpuStatHistory history;
  history.Push(Sample("cpuT 100 0 100 100 100 0 0 0 0\n"));
  history.Push(Sample("cpuT 110 10 120 150 90 5 3 1 1\n"));
  EXPECT_TRUE(CpuPrepared(history));
  // delta: user 10 nice 10 system 20 idle 50 iowait -10 (counter stepped back: 0) irq 5
  // softirq 3 steal 1 guest 1; Total delta = 110 - 20 + ... computed from the parser.
  const double total = static_cast<double>(history.Pair("cpuT")->newest.Total -
                                           history.Pair("cpuT")->previous.Total);
  EXPECT_DOUBLE_EQ(cpuUser(history, "cpuT"), 100 * 10 / total);
  EXPECT_DOUBLE_EQ(cpuNice(history, "cpuT"), 100 * 10 / total);
  EXPECT_DOUBLE_EQ(cpuSystem(history, "cpuT"), 100 * 20 / total);
  EXPECT_DOUBLE_EQ(cpuIdleUsage(history, "cpuT"), 100 * 50 / total);
  EXPECT_DOUBLE_EQ(cpuUsage(history, "cpuT"), 100 * (total - 50) / total);
  EXPECT_EQ(cpuIowait(history, "cpuT"), 0);
  EXPECT_DOUBLE_EQ(cpuIrq(history, "cpuT"), 100 * 5 / total);
  EXPECT_DOUBLE_EQ(cpuSoftIrq(history, "cpuT"), 100 * 3 / total);
  EXPECT_DOUBLE_EQ(cpuSteal(history, "cpuT"), 100 * 1 / total);
  EXPECT_DOUBLE_EQ(cpuGuest(history, "cpuT"), 100 * 1 / total);
  EXPECT_EQ(GetProcStats(history)[0]->Cpus.count("cpuT"), 1u);
}

// The sampler and the collector run in different tasks; run them against each other (the
// sanitizer builds check the locking).
TEST(CpuStatHistory, SamplerAndCollectorConcurrently) {
  CpuStatHistory history;
  // The jthread is stopped and joined on every way out of the test.
  std::jthread sampler([&history](std::stop_token stop) {
    for (uint64_t t = 1; !stop.stop_requested(); ++t) {
      history.Push(Sample(fmt::format("cpu  {0} 0 0 {0}\ncpu0 {0} 0 0 {0}\ncpu1 {1} 0 0 {1}\n",
                                      t * 10, (t / 2) * 10)));
    }
  });
  ASSERT_TRUE(testlib::WaitFor([&] { return history.Prepared(); }, std::chrono::seconds(10)));
  size_t reports = 0;
  for (int i = 0; i < 2000; ++i) {
    MetricValues values = CpuMetrics(history);
    if (!values.empty()) ++reports;
    history.Slots();
  }
  EXPECT_GT(reports, 0u);
}

}  // namespace
}  // namespace agent::funcs
