/*
 * Builds every host gauge family once and registers chosen subsets of them with a registry.
 * makeGauges names each family through hostGauge, using the "sys"/"host" prefix and the label
 * names listed for its group. Gauges() keeps the result in a function-local static, so all
 * collectors set the same families. RegisterStartGauges and RegisterMemGauges create nothing; they
 * only hand existing families to a registry, which decides which series it exposes.
 */
#include "funcs/gauges.h"

#include <string>
#include <vector>

namespace agent::funcs {
namespace {

GaugePtr hostGauge(const std::string& name, const std::string& help,
                   std::vector<std::string> labels = {}) {
  // labels is taken by value and moved in, so each family gets its own copy of the shared label
  // lists.
  return std::make_shared<metrics::GaugeVec>(metrics::FullName("sys", "host", name), help,
                                             std::move(labels));
}

HostGauges makeGauges() {
  // These are the label names per group. Their order is the order in which collectors must pass
  // label values to Set.
  const std::vector<std::string> cpu{"cpu"};
  const std::vector<std::string> mount{"device", "mount"};
  const std::vector<std::string> device{"device"};
  const std::vector<std::string> iface{"iface"};
  const std::vector<std::string> process{"process", "pid"};
  HostGauges g;
  g.cpuUsage = hostGauge("cpu_usage", "node cpu usage", cpu);
  g.cpuIowait = hostGauge("cpu_iowait", "node cpu iowait", cpu);
  g.cpuIrq = hostGauge("cpu_irq", "node cpu irq", cpu);
  g.cpuSoftirq = hostGauge("cpu_softirq", "node cpu softirq", cpu);
  g.cpuIdle = hostGauge("cpu_idle", "node cpu idle", cpu);
  g.cpuUser = hostGauge("cpu_user", "node cpu user", cpu);
  g.cpuNice = hostGauge("cpu_nice", "node cpu nice", cpu);
  g.cpuSystem = hostGauge("cpu_system", "node cpu system", cpu);
  g.cpuSteal = hostGauge("cpu_steal", "node cpu steal", cpu);
  g.cpuGuest = hostGauge("cpu_guest", "node cpu guest", cpu);
  g.cpuSoftirqHigher50 = hostGauge("cpu_softirq_higher50", "node cpu softirq higher 50", cpu);
  g.cpuSoftirqHigher70 = hostGauge("cpu_softirq_higher70", "node cpu softirq higher 70", cpu);
  g.cpuSoftirqHigher85 = hostGauge("cpu_softirq_higher85", "node cpu softirq higher 85", cpu);
  g.cpuSoftirqHigher90 = hostGauge("cpu_softirq_higher90", "node cpu softirq higher 90", cpu);

  g.memoryUsed = hostGauge("memory_used", "node memory used");
  g.memoryFree = hostGauge("memory_free", "node memory free");
  g.memoryUsedPercent = hostGauge("memory_used_percent", "node memory used percent");
  g.memoryFreePercent = hostGauge("memory_free_percent", "node memory free percent");
  g.loadavg1min = hostGauge("loadavg1min", "node load avg 1 min");
  g.loadavg5min = hostGauge("loadavg5min", "node load avg 5 min");
  g.loadavg15min = hostGauge("loadavg15min", "node load avg 15 min");
  g.openFileNumUsed = hostGauge("open_file_num_used", "open file number now");
  g.openFileUsedPercent = hostGauge("open_file_used_percent", "open file number used percent");
  g.openFileNumMax = hostGauge("open_file_num_max", "open file number max");
  // This family has the label {status} only, and its help text is empty.
  g.tcpConnectionCount = hostGauge("tcp_connection_count", "", {"status"});

  g.diskDfFree = hostGauge("disk_df_free", "node disk df free", mount);
  g.diskDfUsed = hostGauge("disk_df_used", "node disk df used", mount);
  g.diskDfFreePercent = hostGauge("disk_df_free_percent", "node disk df free percent", mount);
  g.diskDfUsedPercent = hostGauge("disk_df_used_percent", "node disk df used percent", mount);
  g.diskInodesFree = hostGauge("disk_inodes_free", "node disk inodes free", mount);
  g.diskInodesUsed = hostGauge("disk_inodes_used", "node disk inodes used", mount);
  g.diskInodesFreePercent =
      hostGauge("disk_inodes_free_percent", "node disk inodes free percent", mount);
  g.diskInodesUsedPercent =
      hostGauge("disk_inodes_used_percent", "node disk inodes used percent", mount);
  g.diskIoReadRequests = hostGauge("disk_io_read_requests", "node disk read iops", device);
  g.diskIoWriteRequests = hostGauge("disk_io_write_requests", "node disk write iops", device);
  g.diskIoUtil = hostGauge("disk_io_util", "node disk io util", device);
  g.diskIoReadBytes = hostGauge("disk_io_read_bytes", "node disk io read bytes", device);
  g.diskIoWriteBytes = hostGauge("disk_io_Write_bytes", "node disk io write bytes", device);
  g.netInBytes = hostGauge("net_in_bytes", "node net in bytes", iface);
  g.netOutBytes = hostGauge("net_out_bytes", "node net out bytes", iface);
  g.netInPercent = hostGauge("net_in_percent", "node net in percent", iface);
  g.netOutPercent = hostGauge("net_out_percent", "node net out percent", iface);

  g.agentStatus = hostGauge("agent_status", "", {"item"});
  g.agentUpdateStatus = hostGauge("agent_update_status", "", {"item"});
  // Families without labels are set with a value alone, as FilledDataMetrics does for
  // fill_data_volume.
  g.agentAddressResolution = hostGauge("agent_address_resolution", "");
  g.agentRetry = hostGauge("agent_retry", "");
  g.agentRetryGray = hostGauge("agent_retry_gray", "");
  g.fillDataVolume = hostGauge("fill_data_volume", "");

  g.processOpenFile = hostGauge("process_open_file", "", process);
  g.processEtime = hostGauge("process_etime", "", process);
  g.processCpuUsage = hostGauge("process_cpu_usage", "", process);
  g.processMemoryUsage = hostGauge("process_memory_usage", "", process);
  g.processRss = hostGauge("process_rss", "", process);
  g.processAlive = hostGauge("process_alive", "", process);
  g.portAlive = hostGauge("port_alive", "", {"port"});
  g.topProcessCpu = hostGauge("top_process_cpu", "", process);
  g.topProcessMemory = hostGauge("top_process_memory", "", process);
  g.topProcessOpenFileNum = hostGauge("top_process_open_file_num", "", process);
  g.kernelLog = hostGauge("kernel_log", "", {"type"});
  return g;
}

void registerAll(metrics::Registry& registry, const std::vector<GaugePtr>& gauges) {
  // Families are registered in the order given, and the result of Register is not checked.
  for (const GaugePtr& g : gauges) registry.Register(g);
}

}  // namespace

HostGauges& Gauges() {
  // The static is initialized on the first call, thread-safely under C++ static-initialization
  // rules. Later calls return the same object, so a family's pointer never changes.
  static HostGauges gauges = makeGauges();
  return gauges;
}

void RegisterStartGauges(metrics::Registry& registry) {
  HostGauges& g = Gauges();
  // The order of this list is the registration order.
  registerAll(registry, {
      g.cpuUsage, g.cpuIowait, g.cpuIrq, g.cpuSoftirq, g.cpuIdle, g.cpuUser, g.cpuNice,
      g.cpuSystem, g.cpuSteal, g.cpuGuest,
      g.diskIoReadRequests, g.diskIoWriteRequests, g.diskIoUtil,
      g.diskDfFree, g.diskDfUsed, g.diskDfFreePercent, g.diskDfUsedPercent, g.diskInodesFree,
      g.diskInodesUsed, g.diskInodesFreePercent, g.diskInodesUsedPercent,
      g.diskIoReadBytes, g.diskIoWriteBytes,
      g.netInBytes, g.netOutBytes, g.netInPercent, g.netOutPercent,
      g.loadavg1min, g.loadavg5min, g.loadavg15min,
  });
}

bool RegisterMemGauges(metrics::Registry& registry) {
  HostGauges& g = Gauges();
  bool registered = false;
  for (const GaugePtr& m : {g.memoryUsed, g.memoryFree, g.memoryUsedPercent, g.memoryFreePercent}) {
    // Register is called first so that || never skips it; written as `registered || Register(m)`,
    // the rest would be skipped once one family had registered. The result is true when any of the
    // four was newly registered by this call.
    registered = registry.Register(m) || registered;
  }
  return registered;
}

}  // namespace agent::funcs
