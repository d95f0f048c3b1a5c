/*
 * Tests that LoadAvgMetrics reads the three load averages from proc/loadavg under the given root
 * and sends them rounded to one decimal, while the gauges keep the numbers as read. A missing tree
 * or a file with fewer than three fields gives an empty list.
 */
#include "funcs/load.h"

#include <gtest/gtest.h>

#include "collector_values.h"
#include "fixture_root.h"
#include "funcs/gauges.h"
#include "testlib/process.h"

namespace agent::funcs {
namespace {

TEST(LoadAvgMetrics, ValuesAndGauges) {
  testlib::TempDir root;
  std::filesystem::create_directories(root / "proc");
  testlib::WriteFile(root / "proc/loadavg", "1.26 0.75 0.05 2/151 9021\n");
  // Rounded to one decimal: 1.26 gives 1.3, 0.75 gives 0.8 and 0.05 gives 0.1.
  ExpectValues(LoadAvgMetrics(root.path()), {{"sys.host.loadavg1min", 1.3},
                                             {"sys.host.loadavg5min", 0.8},
                                             {"sys.host.loadavg15min", 0.1}});
  EXPECT_EQ(GaugeOf(Gauges().loadavg1min), 1.26);  // gauges unrounded
  EXPECT_EQ(GaugeOf(Gauges().loadavg5min), 0.75);
  EXPECT_EQ(GaugeOf(Gauges().loadavg15min), 0.05);
}

TEST(LoadAvgMetrics, FailuresGiveAnEmptyList) {
  // Only two fields in the file below is treated like a missing file: no partial list is returned.
  EXPECT_TRUE(LoadAvgMetrics(HostFixture("no_such_tree")).empty());
  testlib::TempDir root;
  std::filesystem::create_directories(root / "proc");
  testlib::WriteFile(root / "proc/loadavg", "0.1 0.2\n");
  EXPECT_TRUE(LoadAvgMetrics(root.path()).empty());
  EXPECT_EQ(LoadAvgMetrics(HostFixture("debian12_2cpu")).size(), 3u);
}

}  // namespace
}  // namespace agent::funcs
