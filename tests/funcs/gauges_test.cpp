/*
 * Checks the process-wide host gauge table returned by Gauges(). The tests confirm that 59
 * families exist with distinct names under the sys_host_ prefix, and that sample families carry
 * the expected name, help text and label names. They also confirm that RegisterStartGauges and
 * RegisterMemGauges add families to a fresh Registry in a fixed order without duplicates.
 * allGauges gathers the GaugePtr members into one list for the uniqueness walk, and names turns a
 * registry's family list into names for order comparison.
 */
#include "funcs/gauges.h"

#include <gtest/gtest.h>

#include <set>

namespace agent::funcs {
namespace {

// Lists the family members of the shared HostGauges by hand. A member left out here escapes the
// null, prefix and uniqueness checks, and the count of 59 below must change with it.
std::vector<GaugePtr> allGauges() {
  HostGauges& g = Gauges();
  return {g.cpuUsage, g.cpuIowait, g.cpuIrq, g.cpuSoftirq, g.cpuIdle, g.cpuUser, g.cpuNice,
          g.cpuSystem, g.cpuSteal, g.cpuGuest, g.cpuSoftirqHigher50, g.cpuSoftirqHigher70,
          g.cpuSoftirqHigher85, g.cpuSoftirqHigher90, g.memoryUsed, g.memoryFree,
          g.memoryUsedPercent, g.memoryFreePercent, g.loadavg1min, g.loadavg5min, g.loadavg15min,
          g.openFileNumUsed, g.openFileUsedPercent, g.openFileNumMax, g.tcpConnectionCount,
          g.diskDfFree, g.diskDfUsed, g.diskDfFreePercent, g.diskDfUsedPercent, g.diskInodesFree,
          g.diskInodesUsed, g.diskInodesFreePercent, g.diskInodesUsedPercent,
          g.diskIoReadRequests, g.diskIoWriteRequests, g.diskIoUtil, g.diskIoReadBytes,
          g.diskIoWriteBytes, g.netInBytes, g.netOutBytes, g.netInPercent, g.netOutPercent,
          g.agentStatus, g.agentUpdateStatus, g.agentAddressResolution, g.agentRetry,
          g.agentRetryGray, g.fillDataVolume, g.processOpenFile, g.processEtime,
          g.processCpuUsage, g.processMemoryUsage, g.processRss, g.processAlive, g.portAlive,
          g.topProcessCpu, g.topProcessMemory, g.topProcessOpenFileNum, g.kernelLog};
}

// Keeps the registry's order, so comparing the result with a vector checks registration order and
// not just membership.
std::vector<std::string> names(const std::vector<std::shared_ptr<metrics::GaugeVec>>& gauges) {
  std::vector<std::string> out;
  for (const auto& g : gauges) out.push_back(g->Name());
  return out;
}

TEST(Gauges, EveryFamilyExistsOnceUnderTheHostPrefix) {
  std::set<std::string> seen;
  for (const GaugePtr& g : allGauges()) {
    ASSERT_TRUE(g);
    // rfind from position 0 can only match at the start, so this is a prefix test: it gives 0 when
    // the name begins with sys_host_ and npos otherwise.
    EXPECT_EQ(g->Name().rfind("sys_host_", 0), 0u) << g->Name();
    // set::insert reports false in .second for a name already seen, which flags two members
    // sharing one family.
    EXPECT_TRUE(seen.insert(g->Name()).second) << g->Name();
  }
  // The set holds as many names as allGauges has entries only when none of them is a duplicate.
  EXPECT_EQ(seen.size(), 59u);
}

TEST(Gauges, NamesHelpAndLabelsOfSampleFamilies) {
  HostGauges& g = Gauges();
  EXPECT_EQ(g.cpuUsage->Help(), "node cpu usage");
  EXPECT_EQ(g.cpuUsage->LabelNames(), std::vector<std::string>{"cpu"});
  EXPECT_EQ(g.cpuSoftirqHigher85->Name(), "sys_host_cpu_softirq_higher85");
  EXPECT_EQ(g.cpuSoftirqHigher85->Help(), "node cpu softirq higher 85");
  // The capital W in Write is part of the expected name and is matched exactly.
  EXPECT_EQ(g.diskIoWriteBytes->Name(), "sys_host_disk_io_Write_bytes");
  EXPECT_EQ(g.diskIoReadRequests->Help(), "node disk read iops");
  EXPECT_EQ(g.diskDfFree->LabelNames(), (std::vector<std::string>{"device", "mount"}));
  EXPECT_EQ(g.openFileNumUsed->Help(), "open file number now");
  EXPECT_TRUE(g.openFileNumUsed->LabelNames().empty());
  EXPECT_EQ(g.tcpConnectionCount->Help(), "");
  EXPECT_EQ(g.tcpConnectionCount->LabelNames(), std::vector<std::string>{"status"});
  EXPECT_EQ(g.topProcessOpenFileNum->LabelNames(),
            (std::vector<std::string>{"process", "pid"}));
  EXPECT_EQ(g.netOutPercent->LabelNames(), std::vector<std::string>{"iface"});
  EXPECT_EQ(g.memoryFreePercent->Help(), "node memory free percent");
}

TEST(Gauges, StartSetInOrderAndMemoryOnce) {
  metrics::Registry registry;
  RegisterStartGauges(registry);
  // A second call must add no family, or the exact list comparison below would see the extra
  // entries.
  RegisterStartGauges(registry);  // idempotent
  const std::vector<std::string> expected = {
      "sys_host_cpu_usage", "sys_host_cpu_iowait", "sys_host_cpu_irq", "sys_host_cpu_softirq",
      "sys_host_cpu_idle", "sys_host_cpu_user", "sys_host_cpu_nice", "sys_host_cpu_system",
      "sys_host_cpu_steal", "sys_host_cpu_guest", "sys_host_disk_io_read_requests",
      "sys_host_disk_io_write_requests", "sys_host_disk_io_util", "sys_host_disk_df_free",
      "sys_host_disk_df_used", "sys_host_disk_df_free_percent", "sys_host_disk_df_used_percent",
      "sys_host_disk_inodes_free", "sys_host_disk_inodes_used",
      "sys_host_disk_inodes_free_percent", "sys_host_disk_inodes_used_percent",
      "sys_host_disk_io_read_bytes", "sys_host_disk_io_Write_bytes", "sys_host_net_in_bytes",
      "sys_host_net_out_bytes", "sys_host_net_in_percent", "sys_host_net_out_percent",
      "sys_host_loadavg1min", "sys_host_loadavg5min", "sys_host_loadavg15min"};
  EXPECT_EQ(names(registry.Families()), expected);
  // The memory and softirq-threshold families are not part of the start set.
  EXPECT_FALSE(registry.IsRegistered("sys_host_memory_used"));
  EXPECT_FALSE(registry.IsRegistered("sys_host_cpu_softirq_higher50"));

  // The first call registers the memory families and reports true; the second finds them present
  // and reports false.
  EXPECT_TRUE(RegisterMemGauges(registry));
  EXPECT_FALSE(RegisterMemGauges(registry));
  EXPECT_TRUE(registry.IsRegistered("sys_host_memory_used_percent"));
  // Exactly four families are added by the memory registration, and only once despite the two
  // calls.
  EXPECT_EQ(registry.Families().size(), expected.size() + 4);
}

}  // namespace
}  // namespace agent::funcs
