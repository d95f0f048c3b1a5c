/*
 * Tests MemMetrics over meminfo files under a given root. It returns eight values in a fixed
 * order: used, free, swap used, swap free, free percent, used percent, swap free percent and swap
 * used percent. Free memory is MemAvailable, or MemFree plus Buffers plus Cached when MemAvailable
 * is missing or zero. Percentages are rounded to one decimal both when sent and when set on the
 * gauges. The first test depends on running before any other code in the program registers the
 * memory gauges in the default registry.
 */
#include "funcs/mem.h"

#include <gtest/gtest.h>

#include "collector_values.h"
#include "fixture_root.h"
#include "funcs/gauges.h"
#include "testlib/process.h"

namespace agent::funcs {
namespace {

// A root whose /proc/meminfo holds `text`.
struct MemRoot {
  testlib::TempDir dir;
  explicit MemRoot(const std::string& text) {
    std::filesystem::create_directories(dir / "proc");
    testlib::WriteFile(dir / "proc/meminfo", text);
  }
};

// Runs first in this program: nothing else registers the memory gauges before.
TEST(MemMetrics, RegistersItsGaugesOnTheFirstSuccessfulRun) {
  metrics::Registry& registry = metrics::DefaultRegistry();
  EXPECT_TRUE(MemMetrics(HostFixture("no_such_tree")).empty());
  // A failed run must leave the gauges unregistered, so registration waits for a read that worked.
  EXPECT_FALSE(registry.IsRegistered("sys_host_memory_used"));
  ASSERT_EQ(MemMetrics(HostFixture("debian12_2cpu")).size(), 8u);
  for (const char* name : {"sys_host_memory_used", "sys_host_memory_free",
                           "sys_host_memory_used_percent", "sys_host_memory_free_percent"}) {
    EXPECT_TRUE(registry.IsRegistered(name)) << name;
  }
  // The series name followed by a space is a sample line of the exposition, not only a help or
  // type line.
  EXPECT_NE(registry.Gather().find("sys_host_memory_used_percent "), std::string::npos);
  // A second successful run must not fail or change the output, although the gauges are already
  // registered.
  EXPECT_EQ(MemMetrics(HostFixture("debian12_2cpu")).size(), 8u);  // second run: no change
}

TEST(MemMetrics, CapturedHostWithoutSwap) {
  // MemTotal 24683500, MemAvailable 23795456: free = MemAvailable.
  const double total = 24683500, free = 23795456, used = total - free;
  ExpectValues(MemMetrics(HostFixture("debian12_2cpu")),
               {{"sys.host.memory.used", used},
                {"sys.host.memory.free", free},
                {"sys.host.memory.swap.used", 0},
                {"sys.host.memory.swap.free", 0},
                {"sys.host.memory.free.percent", 96.4},
                {"sys.host.memory.used.percent", 3.6},
                {"sys.host.memory.swap.free.percent", 0},
                {"sys.host.memory.swap.used.percent", 0}});
  EXPECT_EQ(GaugeOf(Gauges().memoryUsed), used);
  EXPECT_EQ(GaugeOf(Gauges().memoryFree), free);
  EXPECT_EQ(GaugeOf(Gauges().memoryUsedPercent), 3.6);
  EXPECT_EQ(GaugeOf(Gauges().memoryFreePercent), 96.4);
}

TEST(MemMetrics, KernelWithoutMemAvailableUsesFreePlusBuffersPlusCached) {
  // MemFree plus Buffers plus Cached from the fixture. Index 1 is the free value and index 0 the
  // used value.
  const double free = 23536400.0 + 6336 + 431700;
  MetricValues values = MemMetrics(HostFixture("no_memavailable"));
  ASSERT_EQ(values.size(), 8u);
  EXPECT_EQ(values[1].value(), free);
  EXPECT_EQ(values[0].value(), 24683500 - free);
  // Zero MemAvailable counts as missing too.
  MemRoot zero("MemTotal: 100 kB\nMemFree: 10 kB\nMemAvailable: 0 kB\nBuffers: 5 kB\nCached: 5 kB\n");
  // 10 + 5 + 5 kB: the zero MemAvailable is ignored.
  EXPECT_EQ(MemMetrics(zero.dir.path())[1].value(), 20);
}

TEST(MemMetrics, SwapAndRoundedPercentages) {
  // Swap 2097148 total, 1572860 free: used 524288, free 75.0000.. % -> 75, used 25.
  MetricValues swap = MemMetrics(HostFixture("with_swap"));
  ASSERT_EQ(swap.size(), 8u);
  // Indexes 2 and 3 are swap used and free. Indexes 6 and 7 are the swap free and used
  // percentages.
  EXPECT_EQ(swap[2].value(), 524288);
  EXPECT_EQ(swap[3].value(), 1572860);
  EXPECT_EQ(swap[6].value(), 75);
  EXPECT_EQ(swap[7].value(), 25);

  // A third free: 33.333.. is sent and set as 33.3, used 66.666.. as 66.7.
  MemRoot third("MemTotal: 3 kB\nMemFree: 1 kB\nMemAvailable: 1 kB\n");
  MetricValues values = MemMetrics(third.dir.path());
  ASSERT_EQ(values.size(), 8u);
  // Indexes 4 and 5 are the memory free and used percentages.
  EXPECT_EQ(values[4].value(), 33.3);
  EXPECT_EQ(values[5].value(), 66.7);
  EXPECT_EQ(GaugeOf(Gauges().memoryFreePercent), 33.3);
  EXPECT_EQ(GaugeOf(Gauges().memoryUsedPercent), 66.7);

  // Nothing known: every value 0, no division by zero.
  MemRoot empty("");
  // Every field missing gives a total of 0. The percentages must still come out as 0 rather than
  // NaN.
  for (const MetricValue& v : MemMetrics(empty.dir.path())) EXPECT_EQ(v.value(), 0) << v.metric();
}

}  // namespace
}  // namespace agent::funcs
