#include "funcs/mappers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "metrics/registry.h"

namespace agent::funcs {
namespace {

TEST(Mappers, IntervalBelowOneCountsAsSixty) {
  EXPECT_EQ(GroupInterval(0), 60);
  EXPECT_EQ(GroupInterval(-5), 60);
  EXPECT_EQ(GroupInterval(1), 1);
  EXPECT_EQ(GroupInterval(15), 15);
}

TEST(Mappers, GroupsTakeTheirIntervalFromTheConfiguration) {
  // Every interval key gets its own value, so each group shows which key it read.
  config::GlobalConfig cfg;
  cfg.transfer.interval = 11;
  cfg.interval = {true, /*cpu*/ 0, /*net*/ 13, /*mem*/ 14, /*load*/ 15, /*diskio*/ 16,
                  /*agent*/ 17};
  const std::map<std::string, int64_t> expected = {
      {"PortMetrics", 11},  {"ProcessMetricsSafe", 11}, {"ProcessStatus", 11},
      {"IOStatsMetrics", 16}, {"Top", 11},              {"SocketStatSummaryMetrics", 11},
      {"LoadAvgMetrics", 15}, {"MemMetrics", 14},       {"CpuMetrics", 60},
      {"NetMetrics", 13},   {"DfMetrics", 11},          {"AgentMetrics", 17},
      {"ProcessPercent", 11}, {"AgentAddrResolution", 11}, {"AgentRetry", 11},
      {"FilledDataMetrics", 11}, {"KernelLog", 11},     {"OpenFileNum", 11}};
  // The fixed call order of all collectors across the groups.
  const std::vector<std::string> order = {
      "PortMetrics", "ProcessMetricsSafe", "ProcessStatus", "IOStatsMetrics", "Top",
      "SocketStatSummaryMetrics", "LoadAvgMetrics", "MemMetrics", "CpuMetrics", "NetMetrics",
      "DfMetrics", "AgentMetrics", "ProcessPercent", "AgentAddrResolution", "AgentRetry",
      "FilledDataMetrics", "KernelLog", "OpenFileNum"};
  ptrdiff_t last = -1;
  for (const FuncsAndInterval& group : MakeMappers(cfg)) {
    ASSERT_FALSE(group.Fs.empty());
    for (const Collector& c : group.Fs) {
      ptrdiff_t position = std::find(order.begin(), order.end(), c.name) - order.begin();
      EXPECT_GT(position, last) << c.name << " out of order";
      last = position;
      auto it = expected.find(c.name);
      ASSERT_NE(it, expected.end()) << c.name;
      EXPECT_EQ(group.Interval, it->second) << c.name;
      EXPECT_EQ(GetFunctionName(c), "agent/funcs." + c.name);
    }
  }
}

TEST(Mappers, BuildMappersPublishesTheTable) {
  config::GlobalConfig cfg;
  cfg.interval.cpu = 7;
  config::Set(cfg);
  BuildMappers();
  EXPECT_EQ(Mappers().size(), MakeMappers(cfg).size());
  EXPECT_TRUE(metrics::DefaultRegistry().IsRegistered("sys_host_cpu_usage"));
}

}  // namespace
}  // namespace agent::funcs
