/*
 * Checks MakeMappers, which builds collector groups, each with a run interval and a list of named
 * collectors, from a configuration, a Histories object and a clock. The tests trace which
 * configuration key sets each group's interval and check that collectors follow one fixed order
 * across all groups. They also check that group names are short and unique, that rate collectors
 * read the Histories they were built with without registering gauges, and that device filter lists
 * follow configuration reloads. Collectors are found by name and invoked through run(), whose
 * CollectorResult is checked before it is dereferenced.
 */
#include "funcs/mappers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "funcs/histories.h"
#include "metrics/registry.h"
#include "config/config.h"
#include "toolkits/sys/diskstats.h"
#include "toolkits/sys/netdev.h"
#include "toolkits/sys/proc_stat.h"

namespace agent::funcs {
namespace {

// Zero and negative intervals become 60, and positive ones pass through unchanged.
TEST(Mappers, IntervalBelowOneCountsAsSixty) {
  EXPECT_EQ(GroupInterval(0), 60);
  EXPECT_EQ(GroupInterval(-5), 60);
  EXPECT_EQ(GroupInterval(1), 1);
  EXPECT_EQ(GroupInterval(15), 15);
}

TEST(Mappers, GroupsTakeTheirIntervalFromTheConfiguration) {
  // Every interval key gets its own value, so each group shows which key it read.
  config::GlobalConfig cfg;
  // 11 marks every group that falls back to the transfer interval.
  cfg.transfer.interval = 11;
  // The cpu key is 0, so CpuMetrics is expected at 60, which shows that GroupInterval is applied
  // to group intervals.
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
  // Holds the position of the previous collector in order. Starting at -1 lets the first collector
  // sit anywhere, and each later one must come further on, across group boundaries too.
  ptrdiff_t last = -1;
  Histories histories;
  for (const FuncsAndInterval& group : MakeMappers(cfg, histories, common::RealClock())) {
    ASSERT_FALSE(group.Fs.empty());
    for (const Collector& c : group.Fs) {
      // A name missing from order yields order.size(), which can pass the order check once but
      // then fails the expected lookup below.
      ptrdiff_t position = std::find(order.begin(), order.end(), c.name) - order.begin();
      EXPECT_GT(position, last) << c.name << " out of order";
      last = position;
      auto it = expected.find(c.name);
      ASSERT_NE(it, expected.end()) << c.name;
      EXPECT_EQ(group.Interval, it->second) << c.name;
      // The function name is the collector's name prefixed with agent/funcs.
      EXPECT_EQ(GetFunctionName(c), "agent/funcs." + c.name);
    }
  }
}

// Short names: unique, and short enough for "collect-" + name to fit a thread name (15 bytes).
TEST(Mappers, GroupNamesAreUniqueAndShort) {
  Histories histories;
  std::set<std::string> names;
  for (const FuncsAndInterval& group : MakeMappers(config::GlobalConfig{}, histories, common::RealClock())) {
    EXPECT_FALSE(group.Name.empty());
    // Seven bytes plus the eight-byte collect- prefix is exactly 15.
    EXPECT_LE(group.Name.size(), 7u) << group.Name;
    EXPECT_TRUE(names.insert(group.Name).second) << group.Name;
  }
}

// The rate collectors read the histories the table was built with, and building it registers no
// gauge.
TEST(Mappers, RateCollectorsReadTheGivenHistories) {
  metrics::Registry& registry = metrics::DefaultRegistry();
  // Other tests share the default registry, so only a change caused by MakeMappers is checked.
  const bool registeredBefore = registry.IsRegistered("sys_host_cpu_usage");
  Histories histories;
  const std::vector<FuncsAndInterval> groups = MakeMappers(config::GlobalConfig{}, histories, common::RealClock());
  EXPECT_EQ(registry.IsRegistered("sys_host_cpu_usage"), registeredBefore);

  auto run = [&](const std::string& name) {
    for (const FuncsAndInterval& group : groups) {
      for (const Collector& c : group.Fs) {
        // Returns the result of the first collector with this name, searching groups in table
        // order.
        if (c.name == name) return c.run();
      }
    }
    ADD_FAILURE() << name << " not in the table";
    return CollectorResult();
  };
  for (const char* name : {"CpuMetrics", "NetMetrics"}) {  // empty histories: no values
    const CollectorResult values = run(name);
    // With too few samples a run still succeeds, only with an empty list.
    ASSERT_TRUE(values) << name;
    EXPECT_TRUE(values->empty()) << name;
  }

  histories.cpu.Push(sys::ParseProcStat("cpu  10 0 10 80\n"));
  // The expected usage of 20 below comes from this delta: busy ticks rise 20 to 40 while total
  // ticks rise 100 to 200.
  histories.cpu.Push(sys::ParseProcStat("cpu  20 0 20 160\n"));  // 20 of 100 ticks busy
  sys::NetIf first;
  first.Iface = "eth0";
  first.InBytes = 1000;
  first.TS = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  // Copying first keeps Iface and the other fields, so only InBytes and TS differ between the two
  // samples.
  sys::NetIf second = first;
  second.InBytes = 3000;
  second.TS = first.TS + std::chrono::seconds(2);
  histories.net.Update({first});
  histories.net.Update({second});

  const CollectorResult cpu = run("CpuMetrics");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu->size(), 10 + 4u);
  EXPECT_EQ(cpu->front().metric(), "sys.host.cpu.usage");
  EXPECT_EQ(cpu->front().value(), 20);
  const CollectorResult net = run("NetMetrics");
  ASSERT_TRUE(net);
  ASSERT_FALSE(net->empty());
  EXPECT_EQ(net->front().metric(), "sys.host.net.in.bytes");
  EXPECT_EQ(net->front().value(), 1000);  // 2000 bytes over 2 s
}

TEST(Mappers, DeviceListsAreCompiledAgainAfterAReload) {
  Histories histories;
  const std::vector<FuncsAndInterval> groups = MakeMappers(config::GlobalConfig{}, histories, common::RealClock());
  // Points into groups, which stays alive for the whole test.
  const Collector* ioStats = nullptr;
  for (const FuncsAndInterval& group : groups) {
    for (const Collector& c : group.Fs) {
      if (c.name == "IOStatsMetrics") ioStats = &c;
    }
  }
  ASSERT_NE(ioStats, nullptr);
  // Two samples two seconds apart, with read requests at 0 and then 200, give each device a rate
  // to report.
  for (int second : {0, 2}) {
    std::vector<sys::DiskStats> sample(2);
    sample[0].Device = "vda";
    sample[1].Device = "sdb";
    for (sys::DiskStats& disk : sample) {
      disk.ReadRequests = 100 * second;
      disk.TS = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + second));
    }
    histories.disk.Update(sample);
  }
  // Runs the collector and gathers the tags of its values; a failed run gives an empty set.
  auto devices = [&] {
    std::set<std::string> tags;
    const CollectorResult values = ioStats->run();
    if (values) {
      for (const auto& v : *values) tags.insert(v.tags());
    }
    return tags;
  };

  config::GlobalConfig cfg;
  cfg.collector.diskstats.deviceName.whitelist = {"^vd"};
  // Publishes a configuration whose device whitelist keeps names starting with vd.
  config::Set(cfg);
  EXPECT_EQ(devices(), std::set<std::string>{"device=vda"});
  EXPECT_EQ(devices(), std::set<std::string>{"device=vda"});  // same snapshot, same lists
  // Publishes an edited configuration; the collector must recompile its device lists for the new
  // snapshot to switch to sdb.
  config::Update([](config::GlobalConfig& c) {
    c.collector.diskstats.deviceName.whitelist = {"^sd"};
  });
  EXPECT_EQ(devices(), std::set<std::string>{"device=sdb"});
  // Restores a default configuration so later tests do not inherit the sd whitelist.
  config::Set(config::GlobalConfig{});
}

}  // namespace
}  // namespace agent::funcs
