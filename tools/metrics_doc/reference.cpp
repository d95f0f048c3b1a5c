/*
 * Holds the metric documentation table, with one Reference row per metric name giving the
 * collector that emits it, its unit, its tag keys and a fallback description. References builds
 * the vector once, on its first call, as a function-local static. Every later call gets a
 * reference to that same constant list. Rows are grouped by collector under a short comment naming
 * it, and the initializer order is the order in which the list is read. An empty tags string means
 * the metric carries no tags. An empty description leaves the text to the catalogue's annotation.
 */
#include "metrics_doc/reference.h"

namespace agent::metrics_doc {

// Initialising a function-local static is thread-safe in C++11 and later, so concurrent first
// calls still build the vector exactly once. The returned reference stays valid until the program
// exits, because the vector has static storage duration. The vector is const, so no caller can
// reorder or edit the rows that the generated list is built from. Adding a metric means adding one
// row here in the place where it should appear in the output; the code does not sort the rows,
// check names or look for duplicates.
const std::vector<Reference>& References() {
  // Each row is read as name, collector, unit, tag keys, description. Tag keys are listed in order
  // and separated by a comma and a space. For example, the "sys.host.disk.df.used" row gives
  // collector DfMetrics, unit bytes and the two tag keys device then mount. Some units do not
  // follow from the name. "sys.host.open.file.used.percent" is a ratio from 0 to 1.
  // "sys.host.agent.addr.resolution" is 0 when the address is reachable and 1 when it is not. The
  // two net dropped counts are per pair of samples, not per second.
  static const std::vector<Reference> rows = {
      // CpuMetrics: per CPU ("cpu" is all of them together), over the last second's samples.
      {"sys.host.cpu.usage", "CpuMetrics", "percent", "cpu", ""},
      {"sys.host.cpu.iowait", "CpuMetrics", "percent", "cpu", ""},
      {"sys.host.cpu.irq", "CpuMetrics", "percent", "cpu", ""},
      {"sys.host.cpu.softirq", "CpuMetrics", "percent", "cpu", ""},
      {"sys.host.cpu.idle", "CpuMetrics", "percent", "cpu", ""},
      {"sys.host.cpu.user", "CpuMetrics", "percent", "cpu", ""},
      {"sys.host.cpu.nice", "CpuMetrics", "percent", "cpu", ""},
      {"sys.host.cpu.system", "CpuMetrics", "percent", "cpu", ""},
      {"sys.host.cpu.steal", "CpuMetrics", "percent", "cpu", ""},
      {"sys.host.cpu.guest", "CpuMetrics", "percent", "cpu", ""},
      {"sys.host.cpu.softirq.higher50", "CpuMetrics", "CPUs", "", ""},
      {"sys.host.cpu.softirq.higher70", "CpuMetrics", "CPUs", "", ""},
      {"sys.host.cpu.softirq.higher85", "CpuMetrics", "CPUs", "", ""},
      {"sys.host.cpu.softirq.higher90", "CpuMetrics", "CPUs", "", ""},
      // DfMetrics: per mounted file system.
      {"sys.host.disk.df.used", "DfMetrics", "bytes", "device, mount", ""},
      {"sys.host.disk.df.free", "DfMetrics", "bytes", "device, mount", ""},
      {"sys.host.disk.df.used.percent", "DfMetrics", "percent", "device, mount", ""},
      {"sys.host.disk.df.free.percent", "DfMetrics", "percent", "device, mount", ""},
      {"sys.host.disk.fs.ro", "DfMetrics", "1 read-only, 0 not", "device, mount", ""},
      {"sys.host.disk.inodes.free", "DfMetrics", "inodes", "device, mount", ""},
      {"sys.host.disk.inodes.used", "DfMetrics", "inodes", "device, mount", ""},
      {"sys.host.disk.inodes.free.percent", "DfMetrics", "percent", "device, mount", ""},
      {"sys.host.disk.inodes.used.percent", "DfMetrics", "percent", "device, mount", ""},
      // IOStatsMetrics: per block device, over the last second's samples.
      {"sys.host.disk.io.read.bytes", "IOStatsMetrics", "bytes per second", "device", ""},
      {"sys.host.disk.io.read.requests", "IOStatsMetrics", "requests per second", "device", ""},
      {"sys.host.disk.io.rrqm.requests", "IOStatsMetrics", "requests per second", "device", ""},
      {"sys.host.disk.io.util", "IOStatsMetrics", "percent", "device", ""},
      {"sys.host.disk.io.await", "IOStatsMetrics", "milliseconds per request", "device", ""},
      {"sys.host.disk.io.write.bytes", "IOStatsMetrics", "bytes per second", "device", ""},
      {"sys.host.disk.io.write.requests", "IOStatsMetrics", "requests per second", "device", ""},
      {"sys.host.disk.io.wrqm.requests", "IOStatsMetrics", "requests per second", "device", ""},
      // LoadAvgMetrics.
      {"sys.host.loadavg1min", "LoadAvgMetrics", "runnable tasks", "", ""},
      {"sys.host.loadavg5min", "LoadAvgMetrics", "runnable tasks", "", ""},
      {"sys.host.loadavg15min", "LoadAvgMetrics", "runnable tasks", "", ""},
      // MemMetrics: from /proc/meminfo; free memory is MemAvailable where the kernel gives it.
      {"sys.host.memory.used", "MemMetrics", "KiB", "", "memory used"},
      {"sys.host.memory.free", "MemMetrics", "KiB", "", "memory available"},
      {"sys.host.memory.swap.used", "MemMetrics", "KiB", "", "swap used"},
      {"sys.host.memory.swap.free", "MemMetrics", "KiB", "", "swap free"},
      {"sys.host.memory.free.percent", "MemMetrics", "percent", "", "memory available percent"},
      {"sys.host.memory.used.percent", "MemMetrics", "percent", "", "memory used percent"},
      {"sys.host.memory.swap.free.percent", "MemMetrics", "percent", "", "swap free percent"},
      {"sys.host.memory.swap.used.percent", "MemMetrics", "percent", "", "swap used percent"},
      // NetMetrics: per interface, between the last two samples of the interface sampler.
      {"sys.host.net.in.bytes", "NetMetrics", "bytes per second", "iface", "bytes received"},
      {"sys.host.net.out.bytes", "NetMetrics", "bytes per second", "iface", "bytes sent"},
      {"sys.host.net.in.packets", "NetMetrics", "packets per second", "iface", "packets received"},
      {"sys.host.net.out.packets", "NetMetrics", "packets per second", "iface", "packets sent"},
      {"sys.host.net.in.errors", "NetMetrics", "errors per second", "iface", "receive errors"},
      {"sys.host.net.out.errors", "NetMetrics", "errors per second", "iface", "send errors"},
      {"sys.host.net.in.dropped", "NetMetrics", "packets between two samples", "iface",
       "received packets dropped"},
      {"sys.host.net.out.dropped", "NetMetrics", "packets between two samples", "iface",
       "sent packets dropped"},
      {"sys.host.net.in.percent", "NetMetrics", "percent of the link speed", "iface",
       "receive bandwidth used (not for interfaces whose name contains \"vent\")"},
      {"sys.host.net.out.percent", "NetMetrics", "percent of the link speed", "iface",
       "send bandwidth used (not for interfaces whose name contains \"vent\")"},
      {"sys.host.net.in.dropped.percent", "NetMetrics", "percent of the packets", "iface",
       "received packets dropped, whole percent"},
      {"sys.host.net.out.dropped.percent", "NetMetrics", "percent of the packets", "iface",
       "sent packets dropped, whole percent"},
      // SocketStatSummaryMetrics: TCP sockets by state (ss).
      {"sys.host.tcp.establish.count", "SocketStatSummaryMetrics", "sockets", "",
       "TCP connections established"},
      {"sys.host.tcp.timewait.count", "SocketStatSummaryMetrics", "sockets", "",
       "TCP connections in TIME-WAIT"},
      {"sys.host.tcp.closewait.count", "SocketStatSummaryMetrics", "sockets", "",
       "TCP connections in CLOSE-WAIT"},
      // OpenFileNum: /proc/sys/fs/file-nr and file-max.
      {"sys.host.open.file.used", "OpenFileNum", "file handles", "", "open file handles"},
      {"sys.host.open.file.used.percent", "OpenFileNum", "ratio (0 to 1, not percent)", "",
       "open file handles over the system limit"},
      {"sys.host.open.file.max", "OpenFileNum", "file handles", "", "system limit of open file handles"},
      // ProcessPercent: every thread of every process, against /proc/sys/kernel/pid_max.
      {"sys.host.process.count", "ProcessPercent", "tasks", "", ""},
      {"sys.host.process.count.percent", "ProcessPercent", "percent of pid_max", "", ""},
      // The watched processes (the watch list is empty unless it is configured).
      {"sys.host.process.etime", "ProcessMetricsSafe", "seconds", "process, pid, type", ""},
      {"sys.host.process.open.file", "ProcessMetricsSafe", "file descriptors", "process, pid, type", ""},
      {"sys.host.process.rss", "ProcessMetricsSafe", "bytes", "process, pid, type", ""},
      {"sys.host.process.alive", "ProcessMetricsSafe", "1 alive, 0 not", "process, pid, type", ""},
      {"sys.host.process.memory.usage", "ProcessMetricsSafe", "percent of the host's memory",
       "process, pid, type", ""},
      {"sys.host.process.cpu.usage", "ProcessMetricsSafe", "percent", "process, pid, type", ""},
      // ProcessStatus: processes by state.
      {"sys.host.process.count.status.r", "ProcessStatus", "processes", "", ""},
      {"sys.host.process.count.status.d", "ProcessStatus", "processes", "", ""},
      {"sys.host.process.count.status.s", "ProcessStatus", "processes", "", ""},
      {"sys.host.process.count.status.z", "ProcessStatus", "processes", "", ""},
      // PortMetrics: the watched ports (the watch list is empty unless it is filled).
      {"sys.host.port.alive", "PortMetrics", "1 listening, 0 not", "port", ""},
      // Top: the five processes using the most CPU, from top.
      {"sys.host.topprocess.cpu.usage", "Top", "percent of one CPU", "pid, process, user", ""},
      {"sys.host.topprocess.memory.usage", "Top", "percent of the host's memory",
       "pid, process, user", ""},
      {"sys.host.topprocess.open.file", "Top", "file descriptors", "pid, process, user", ""},
      // AgentMetrics: the agent itself and its updater (the updater's two only when one runs).
      {"sys.host.agent.alive", "AgentMetrics", "1", "", ""},
      {"sys.host.agent.cpu.usage", "AgentMetrics", "percent of one CPU", "", ""},
      {"sys.host.agent.memory.used", "AgentMetrics", "mebibytes", "", ""},
      {"sys.host.agentupdate.cpu.usage", "AgentMetrics", "percent of one CPU", "", ""},
      {"sys.host.agentupdate.memory.used", "AgentMetrics", "mebibytes", "", ""},
      // AgentAddrResolution: whether the plugin download address answers.
      {"sys.host.agent.addr.resolution", "AgentAddrResolution", "0 reachable, 1 not", "", ""},
      // AgentRetry: failed sends retried, since the agent started.
      {"sys.host.agent.retry", "AgentRetry", "retries", "", ""},
      {"sys.host.agent.gray.retry", "AgentRetry", "retries", "", ""},
      // FilledDataMetrics: the spool directory's size.
      {"sys.host.filled.data.volume", "FilledDataMetrics", "whole mebibytes", "", ""},
      // KernelLog: matches of the kernel-log rules in the last period (a single 0 for none).
      {"sys.host.kernel.log", "KernelLog", "matches (1 each)", "type", ""},
  };
  // The table is returned by const reference, so callers do not copy every row on each call. Only
  // the memory, net, TCP and open-file rows carry descriptions; the rest have an empty description
  // string and depend on the catalogue's annotation.
  return rows;
}

}  // namespace agent::metrics_doc
