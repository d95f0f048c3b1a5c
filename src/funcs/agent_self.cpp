/*
 * Builds the agent's self-health values: its own CPU and memory, then those of the updater
 * process, and the two send retry counters. Each value is also written to its gauge. AgentMetrics
 * gets CPU figures through sources.cpuOf and the updater pid through sources.updaterPid. It parses
 * that pid text into a positive number before reading the updater's CPU and memory. Memory is read
 * with GetPidMemUsage under sources.root. AgentRetry with no arguments loads the transfer client's
 * two counters and passes them to the two-argument form.
 */
#include "funcs/agent_self.h"

#include <charconv>

#include "funcs/gauges.h"
#include "grpc/transfer_stats.h"
#include "log/log.h"
#include "toolkits/sys/proc_text.h"
#include "toolkits/sys/self_usage.h"

namespace agent::funcs {
namespace {

// The CPU percentage of `pid`, 0 (with `failureLine` and the error logged) when the table has
// none.
double cpuOrZero(const AgentSources& sources, int32_t pid, const char* failureLine) {
  // An empty cpuOf counts as a failed lookup, so a default AgentSources yields 0 and a logged
  // error instead of calling an empty std::function.
  common::Result<double> cpu = sources.cpuOf ? sources.cpuOf(pid)
                                             : common::Result<double>(common::Failure("no table"));
  if (cpu.ok()) return *cpu;
  log::ERROR(failureLine, cpu.message());
  return 0;
}

std::optional<int32_t> parsePid(std::string_view text) {
  int32_t pid = 0;
  // from_chars accepts a leading minus but no plus sign or spaces, so the caller trims first.
  // Trailing text, int32_t overflow, zero and negatives all give nullopt. For example, "1234"
  // gives 1234, while "12a" and "0" give nullopt.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

MetricValues AgentMetrics(const AgentSources& sources) {
  HostGauges& g = Gauges();
  const double cpu =
      cpuOrZero(sources, sources.agentPid, "[funcs][AgentMetrics] get agent cpu by pid failed:");
  // A failed memory read counts as 0 and, unlike a CPU miss, is not logged.
  const double memory = sys::GetPidMemUsage(sources.agentPid, sources.root).value_or(0);
  g.agentStatus->Set({"cpu"}, cpu);
  g.agentStatus->Set({"memory"}, memory);
  g.agentStatus->Set({"alive"}, 1);

  MetricValues values{NewMetricValue("sys.host.agent.alive", 1, "gauge"),
                      NewMetricValue("sys.host.agent.cpu.usage", cpu, "gauge"),
                      NewMetricValue("sys.host.agent.memory.used", memory, "gauge")};

  common::Result<std::string> updater =
      sources.updaterPid ? sources.updaterPid()
                         : common::Result<std::string>(common::Failure("process not exist"));
  // Without an updater, only the three agent values are returned and agent_update_status keeps its
  // previous values.
  if (!updater.ok()) {
    log::ERROR("[funcs][AgentMetrics] get agent update pid failed:", updater.message());
    return values;
  }
  // The lookup hands over one pid as text; anything else is not a process of this host.
  const std::optional<int32_t> pid = parsePid(sys::TrimSpace(*updater));
  double updaterCpu = 0;
  double updaterMemory = 0;
  // An unparsable pid still yields both updater values, each 0, and sets the updater gauges to 0.
  if (!pid) {
    log::ERROR("[funcs][AgentMetrics] get agent update cpu by pid failed:",
               "bad pid " + *updater);
  } else {
    updaterCpu =
        cpuOrZero(sources, *pid, "[funcs][AgentMetrics] get agent update cpu by pid failed:");
    updaterMemory = sys::GetPidMemUsage(*pid, sources.root).value_or(0);
  }
  g.agentUpdateStatus->Set({"cpu"}, updaterCpu);
  // The updater gauge uses the label "mem", not the "memory" label used by agent_status.
  g.agentUpdateStatus->Set({"mem"}, updaterMemory);
  values.push_back(NewMetricValue("sys.host.agentupdate.cpu.usage", updaterCpu, "gauge"));
  values.push_back(NewMetricValue("sys.host.agentupdate.memory.used", updaterMemory, "gauge"));
  return values;
}

MetricValues AgentRetry(int64_t retries, int64_t grayRetries) {
  HostGauges& g = Gauges();
  g.agentRetry->Set({}, static_cast<double>(retries));
  g.agentRetryGray->Set({}, static_cast<double>(grayRetries));
  return {NewMetricValue("sys.host.agent.retry", static_cast<double>(retries), "gauge"),
          NewMetricValue("sys.host.agent.gray.retry", static_cast<double>(grayRetries), "gauge")};
}

MetricValues AgentRetry() {
  // The two counters are loaded one after the other, so they are not a single snapshot.
  return AgentRetry(grpc::TransferRetryNum().load(), grpc::TransferGrayRetryNum().load());
}

}  // namespace agent::funcs
