#include "main/gauges.h"

#include <gtest/gtest.h>

#include "funcs/gauges.h"

#include <string>
#include <vector>

namespace agent {
namespace {

std::vector<std::string> Names(const metrics::Registry& registry) {
  std::vector<std::string> names;
  for (const auto& family : registry.Families()) names.push_back(family->Name());
  return names;
}

TEST(StartGaugesTest, HostGaugesThenPoolAndSpoolCountersInOrderOnce) {
  metrics::Registry registry;
  // The start order: the host gauges (RegisterStartGauges), then the pools' and the spool's.
  funcs::RegisterStartGauges(registry);
  RegisterPoolGauges(registry);
  RegisterPoolGauges(registry);  // a second registration changes nothing
  const std::vector<std::string> names = Names(registry);
  ASSERT_EQ(names.size(), 33u);
  EXPECT_EQ(names.front(), "sys_host_cpu_usage");
  EXPECT_EQ(names[21], "sys_host_disk_io_read_bytes");
  EXPECT_EQ(names[22], "sys_host_disk_io_Write_bytes");
  EXPECT_EQ(names[29], "sys_host_loadavg15min");
  EXPECT_EQ(names[30], "transfer_connections_create");
  EXPECT_EQ(names[31], "heartbeat_connections_create");
  EXPECT_EQ(names[32], "agent_spool_dropped_values");
  // Exposed before anything was dropped.
  EXPECT_NE(registry.Gather().find("\nagent_spool_dropped_values 0\n"), std::string::npos);
  EXPECT_FALSE(registry.IsRegistered("sys_host_memory_used"));  // the memory collector's own
}

}  // namespace
}  // namespace agent
