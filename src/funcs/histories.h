// The sample histories of the rate collectors, held together in one plain object, with the
// watch lists and kernel-log rules of this host and the kernel-log matches that the follower
// task records for its collector in the same way.
//
// The owner creates one Histories and keeps it for as long as any task or collector given a
// reference to it runs: the samplers of the history tasks write it (cron/history.h), the
// collectors of the group table read it (MakeMappers), and so may the local HTTP views. Each
// history takes its own lock; the object itself needs no further guard.
#pragma once

#include "funcs/cpu.h"
#include "funcs/diskio.h"
#include "funcs/kernel_log.h"
#include "funcs/klog_rule_set.h"
#include "funcs/net.h"
#include "funcs/process_cpu.h"
#include "funcs/watch_lists.h"

namespace agent::funcs {

struct Histories {
  CpuStatHistory cpu;     // /proc/stat, sampled every second
  DiskStatsHistory disk;  // /proc/diskstats, sampled every second
  IfStatsHistory net;     // /proc/net/dev, sampled every interval.net seconds
  // Watched processes and agent: CPU percent by pid, written by the process samplers.
  ProcessCpuMap processCpu;
  // The bound of the passes over the host's processes (the updater lookup, the process listing).
  sys::BoundedRead processReads{kProcessPassTimeout, "proc-read"};
  // The processes and ports watched by the first group and the common-process sampler.
  WatchLists watch;
  // The kernel-log rules, published by the "klog-rules" task, read by the follower and the
  // kernel-log collector.
  KlogRuleSet klogRules;
  KernelLogAlarm klog;    // kernel-log matches, appended by the follower task
};

}  // namespace agent::funcs
