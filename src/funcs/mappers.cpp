#include "funcs/mappers.h"

#include "funcs/gauges.h"

// Collector headers (one line per collector family).
#include "funcs/cpu.h"
#include "funcs/df.h"
#include "funcs/diskio.h"
#include "funcs/load.h"
#include "funcs/mem.h"
#include "funcs/net.h"
#include "funcs/openfile.h"
#include "funcs/process_count.h"
#include "funcs/sockstat.h"

namespace agent::funcs {
namespace {

std::vector<FuncsAndInterval>& table() {
  static std::vector<FuncsAndInterval> groups;
  return groups;
}

}  // namespace

std::string GetFunctionName(const Collector& collector) { return "agent/funcs." + collector.name; }

int64_t GroupInterval(int64_t configured) { return configured < 1 ? 60 : configured; }

std::vector<FuncsAndInterval> MakeMappers(const config::GlobalConfig& cfg) {
  struct {
    int64_t transfer, cpu, net, mem, load, diskio, agent;
  } const interval{GroupInterval(cfg.transfer.interval), GroupInterval(cfg.interval.cpu),
                   GroupInterval(cfg.interval.net),      GroupInterval(cfg.interval.mem),
                   GroupInterval(cfg.interval.load),     GroupInterval(cfg.interval.diskio),
                   GroupInterval(cfg.interval.agent)};
  std::vector<FuncsAndInterval> groups;
  auto add = [&groups](int64_t seconds, std::vector<Collector> fs) {
    groups.push_back({std::move(fs), seconds});
  };

  // The groups in their fixed order; a group is listed here once its collectors exist (with the
  // ones that exist, in this call order):
  //   1 PortMetrics, ProcessMetricsSafe, ProcessStatus   interval.transfer
  //   2 IOStatsMetrics                                   interval.diskio
  //   3 Top, SocketStatSummaryMetrics                    interval.transfer
  //   4 LoadAvgMetrics                                   interval.load
  //   5 MemMetrics                                       interval.mem
  //   6 CpuMetrics                                       interval.cpu
  //   7 NetMetrics                                       interval.net
  //   8 DfMetrics                                        interval.transfer
  //   9 AgentMetrics                                     interval.agent
  //  10 ProcessPercent                                   interval.transfer
  //  11 AgentAddrResolution                              interval.transfer
  //  12 AgentRetry                                       interval.transfer
  //  13 FilledDataMetrics                                interval.transfer
  //  14 KernelLog                                        interval.transfer
  //  15 OpenFileNum                                      interval.transfer
  add(interval.diskio, {COLLECTOR(IOStatsMetrics)});
  add(interval.transfer, {COLLECTOR(SocketStatSummaryMetrics)});
  add(interval.load, {COLLECTOR(LoadAvgMetrics)});
  add(interval.mem, {COLLECTOR(MemMetrics)});
  add(interval.cpu, {COLLECTOR(CpuMetrics)});
  add(interval.net, {COLLECTOR(NetMetrics)});
  add(interval.transfer, {COLLECTOR(DfMetrics)});
  add(interval.transfer, {COLLECTOR(ProcessPercent)});
  add(interval.transfer, {COLLECTOR(OpenFileNum)});

  return groups;
}

void BuildMappers() {
  RegisterStartGauges();
  table() = MakeMappers(*config::Get());
}

const std::vector<FuncsAndInterval>& Mappers() { return table(); }

}  // namespace agent::funcs
