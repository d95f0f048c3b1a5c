// The gauge families of the collectors (namespace "sys", subsystem "host", exposed as
// "sys_host_" + name). The connection pools' two families live in grpc/gauges.h.
//
// Gauges() creates every family on first use and never destroys them; a collector sets its
// series with e.g. `Gauges().cpuUsage->Set({cpu}, value)` (label values in the order the
// comment of each member gives). Setting is thread-safe (metrics::GaugeVec).
//
// Registration with metrics::DefaultRegistry() (what "/api/metrics" exposes):
//  - RegisterStartGauges(), once at start before any collector runs (the start-up calls it right
//    before building the group table): the ten per-CPU gauges, the disk I/O, disk capacity,
//    network and load gauges, in that order. The start-up then registers the two
//    connection-creation families of grpc/gauges.h after them.
//  - RegisterMemGauges(), called by the memory collector after its first successful run: the
//    four memory gauges.
//  - every other family is set but never registered, so it never appears in the exposition.
#pragma once

#include <memory>

#include "metrics/gauge_vec.h"
#include "metrics/registry.h"

namespace agent::funcs {

using GaugePtr = std::shared_ptr<metrics::GaugeVec>;

struct HostGauges {
  // CPU, label {cpu}: "cpu0".. or "cpu" for the whole host. Registered at start.
  GaugePtr cpuUsage, cpuIowait, cpuIrq, cpuSoftirq, cpuIdle, cpuUser, cpuNice, cpuSystem,
      cpuSteal, cpuGuest;
  // CPUs with softirq at or above 50/70/85/90 percent, label {cpu} always "cpu". Not registered.
  GaugePtr cpuSoftirqHigher50, cpuSoftirqHigher70, cpuSoftirqHigher85, cpuSoftirqHigher90;

  // Memory, no labels. Registered by the memory collector's first run (RegisterMemGauges).
  GaugePtr memoryUsed, memoryFree, memoryUsedPercent, memoryFreePercent;
  // Load averages, no labels. Registered at start.
  GaugePtr loadavg1min, loadavg5min, loadavg15min;
  // Open files, no labels. Not registered.
  GaugePtr openFileNumUsed, openFileUsedPercent, openFileNumMax;
  // TCP sockets per state, label {status}: "ESTAB", "TIME-WAIT", "CLOSE-WAIT". Not registered.
  GaugePtr tcpConnectionCount;

  // Disk capacity, labels {device, mount}. Registered at start.
  GaugePtr diskDfFree, diskDfUsed, diskDfFreePercent, diskDfUsedPercent, diskInodesFree,
      diskInodesUsed, diskInodesFreePercent, diskInodesUsedPercent;
  // Disk I/O, label {device}. Registered at start. The write-bytes family is named
  // "sys_host_disk_io_Write_bytes" (capital W).
  GaugePtr diskIoReadRequests, diskIoWriteRequests, diskIoUtil, diskIoReadBytes,
      diskIoWriteBytes;
  // Network, label {iface}. Registered at start.
  GaugePtr netInBytes, netOutBytes, netInPercent, netOutPercent;

  // Agent self-metrics, empty help. Not registered.
  GaugePtr agentStatus;             // label {item}: "cpu", "memory", "alive"
  GaugePtr agentUpdateStatus;       // label {item}: "cpu", "mem"
  GaugePtr agentAddressResolution;  // no labels
  GaugePtr agentRetry;              // no labels
  GaugePtr agentRetryGray;          // no labels
  GaugePtr fillDataVolume;          // no labels

  // Watched processes, labels {process, pid}, and ports, label {port}. Empty help. Not
  // registered.
  GaugePtr processOpenFile, processEtime, processCpuUsage, processMemoryUsage, processRss,
      processAlive;
  GaugePtr portAlive;

  // Top processes, labels {process, pid}. Empty help. Not registered.
  GaugePtr topProcessCpu, topProcessMemory, topProcessOpenFileNum;

  // Kernel-log rules, label {type}. Empty help. Not registered.
  GaugePtr kernelLog;
};

// The process-wide families, created on first call.
HostGauges& Gauges();

// Registers the start set with `registry` in the fixed order (idempotent per registry: a family
// already there is skipped).
void RegisterStartGauges(metrics::Registry& registry = metrics::DefaultRegistry());

// Registers the four memory gauges; true when this call registered them.
bool RegisterMemGauges(metrics::Registry& registry = metrics::DefaultRegistry());

}  // namespace agent::funcs
