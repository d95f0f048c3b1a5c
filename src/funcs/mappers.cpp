/*
 * Builds the fixed table of collector groups, each holding a short name, an interval and
 * collectors wrapped as lambdas. Collectors over shared state capture pointers into the Histories
 * or the clock, so those must outlive every copy of the table. Per-group state, such as process
 * records, device patterns, mount filters or the statfs batch, is created here and held in the
 * lambdas' captures. Copies of a group therefore share that state. After all groups are added,
 * each is marked Light by its name.
 */
#include "funcs/mappers.h"

#include <set>

#include "funcs/histories.h"

#include "common/clock.h"

// Collector headers (one line per collector family).
#include "funcs/agent_self.h"
#include "funcs/check_addr.h"
#include "funcs/cpu.h"
#include "funcs/df.h"
#include "funcs/diskio.h"
#include "funcs/filled_data.h"
#include "funcs/kernel_log.h"
#include "funcs/load.h"
#include "funcs/mem.h"
#include "funcs/net.h"
#include "funcs/openfile.h"
#include "funcs/pattern_lists.h"
#include "funcs/per_config.h"
#include "funcs/port.h"
#include "funcs/process.h"
#include "funcs/process_status.h"
#include "funcs/process_count.h"
#include "funcs/sockstat.h"
#include "funcs/top.h"
#include "toolkits/sys/top.h"

namespace agent::funcs {

std::string GetFunctionName(const Collector& collector) { return "agent/funcs." + collector.name; }

// Example: 0 or -5 give 60, 1 gives 1, 30 stays 30.
int64_t GroupInterval(int64_t configured) { return configured < 1 ? 60 : configured; }

namespace {

// Group 1: ports, watched processes (with their history records, kept by the group), states.
std::vector<Collector> PortGroup(const Histories& histories, const common::Clock& clock) {
  // Pointers into histories let the collectors see the samplers' latest writes; histories must
  // outlive the group.
  const WatchLists* watch = &histories.watch;
  const ProcessCpuMap* cpu = &histories.processCpu;
  // Held by shared_ptr, so every copy of this lambda works on the same records from one call to
  // the next.
  auto records = std::make_shared<ProcessDataMap>();
  return {
      {"PortMetrics",
       [watch] { return CollectorResult(PortMetrics(watch->Get()->Ports)); }},
      {"ProcessMetricsSafe",
       [watch, cpu, records, &clock] {
         return CollectorResult(ProcessMetricsSafe(*records, watch->Get()->MonitorProcesses, *cpu,
                                                   clock.UnixSeconds()));
       }},
      {"ProcessStatus", [] { return CollectorResult(ProcessStatus()); }},
  };
}

}  // namespace

std::vector<FuncsAndInterval> MakeMappers(const config::GlobalConfig& cfg, Histories& histories,
                                          const common::Clock& clock) {
  // Each configured interval is normalised once here; for example, a cpu interval of 0 becomes 60.
  struct {
    int64_t transfer, cpu, net, mem, load, diskio, agent;
  } const interval{GroupInterval(cfg.transfer.interval), GroupInterval(cfg.interval.cpu),
                   GroupInterval(cfg.interval.net),      GroupInterval(cfg.interval.mem),
                   GroupInterval(cfg.interval.load),     GroupInterval(cfg.interval.diskio),
                   GroupInterval(cfg.interval.agent)};
  std::vector<FuncsAndInterval> groups;
  // Groups are appended in call order, which gives the table its fixed order.
  auto add = [&groups](std::string name, int64_t seconds, std::vector<Collector> fs) {
    groups.push_back({std::move(fs), seconds, std::move(name)});
  };
  // Read only /proc and /sys text, the histories, the agent's counters or /etc/security.
  const std::set<std::string> light = {"diskio", "load",    "mem",  "cpu",
                                        "net",    "retry",   "kernlog", "files"};

  // The groups in their fixed order, with their short names; a group is listed here once its
  // collectors exist (with the ones that exist, in this call order):
  //   1 port     PortMetrics, ProcessMetricsSafe, ProcessStatus   interval.transfer
  //   2 diskio   IOStatsMetrics                                   interval.diskio
  //   3 top      Top, SocketStatSummaryMetrics                    interval.transfer
  //   4 load     LoadAvgMetrics                                   interval.load
  //   5 mem      MemMetrics                                       interval.mem
  //   6 cpu      CpuMetrics                                       interval.cpu
  //   7 net      NetMetrics                                       interval.net
  //   8 df       DfMetrics                                        interval.transfer
  //   9 agent    AgentMetrics                                     interval.agent
  //  10 procnum  ProcessPercent                                   interval.transfer
  //  11 addr     AgentAddrResolution                              interval.transfer
  //  12 retry    AgentRetry                                       interval.transfer
  //  13 filled   FilledDataMetrics                                interval.transfer
  //  14 kernlog  KernelLog                                        interval.transfer
  //  15 files    OpenFileNum                                      interval.transfer
  add("port", interval.transfer, PortGroup(histories, clock));
  // Each run looks up the device patterns for config::Get(), so it uses the current
  // configuration's diskstats device names. The PerConfig holder is shared by copies of the
  // lambda.
  add("diskio", interval.diskio,
      {{"IOStatsMetrics",
        [history = &histories.disk,
         devices = std::make_shared<PerConfig<sys::WhiteBlackPatterns>>(
             [](const config::GlobalConfig& cfg) {
               return CompilePatterns(cfg.collector.diskstats.deviceName);
             })] {
          return CollectorResult(IOStatsMetrics(*history, *devices->For(config::Get())));
        }}});
  // Top runs a program bounded by kTopTimeout, which is why "top" is missing from the light set.
  add("top", interval.transfer,
      {{"Top",
        [] { return CollectorResult(funcs::Top(sys::ProgramWithTimeout(sys::kTopTimeout))); }},
       COLLECTOR(SocketStatSummaryMetrics)});
  add("load", interval.load, {COLLECTOR(LoadAvgMetrics)});
  add("mem", interval.mem, {COLLECTOR(MemMetrics)});
  add("cpu", interval.cpu,
      {{"CpuMetrics",
        [history = &histories.cpu] { return CollectorResult(CpuMetrics(*history)); }}});
  add("net", interval.net,
      {{"NetMetrics",
        [history = &histories.net] { return CollectorResult(NetMetrics(*history)); }}});
  // The statfs batch and the mount filter are created once, live in the captures and serve every
  // run.
  add("df", interval.transfer,
      {{"DfMetrics",
        [statfs = NewDiskStatfsBatch(),
         mounts = std::make_shared<PerConfig<sys::MountFilter>>(
             [](const config::GlobalConfig& cfg) { return MountFilterOf(cfg.collector.filesys); })] {
          return CollectorResult(DfMetrics(*mounts->For(config::Get()), statfs));
        }}});
  add("agent", interval.agent,
      {{"AgentMetrics",
        [sources = HostAgentSources(histories.processCpu, histories.processReads)] {
          return CollectorResult(AgentMetrics(sources));
        }}});
  add("procnum", interval.transfer, {COLLECTOR(ProcessPercent)});
  add("addr", interval.transfer, {COLLECTOR(AgentAddrResolution)});
  add("retry", interval.transfer, {COLLECTOR(AgentRetry)});
  // This group has a bounded reader of its own, created with kSpoolWalkTimeout.
  add("filled", interval.transfer,
      {{"FilledDataMetrics",
        [reads = std::make_shared<sys::BoundedRead>(kSpoolWalkTimeout, "spool-walk")] {
          return CollectorResult(FilledDataMetrics(*reads));
        }}});
  add("kernlog", interval.transfer,
      {{"KernelLog", [alarm = &histories.klog, rules = &histories.klogRules] {
          return CollectorResult(KernelLog(*alarm, *rules));
        }}});
  add("files", interval.transfer, {COLLECTOR(OpenFileNum)});

  // A group is light only when its short name is in the set. For example, "top" and "df" are not,
  // so each keeps a task of its own.
  for (FuncsAndInterval& group : groups) group.Light = light.contains(group.Name);
  return groups;
}

}  // namespace agent::funcs
