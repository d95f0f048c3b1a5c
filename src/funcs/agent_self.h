// The agent's own health: its CPU and memory use and those of the updater program (group
// "agent"), and the send retry counters (group "retry").
//
// AgentMetrics reads the process CPU table and finds the updater through the AgentSources it is
// handed, so that the table's owner (the process sampler) and the updater lookup stay where they
// live and tests can stand in for them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/status.h"
#include "funcs/mappers.h"
#include "toolkits/sys/bounded_read.h"

namespace agent::funcs {

class ProcessCpuMap;

struct AgentSources {
  // The agent's own process id.
  int32_t agentPid = 0;
  // The CPU percentage the process CPU table holds for a pid, or the table's miss failure.
  std::function<common::Result<double>(int32_t pid)> cpuOf;
  // The updater's process id as text, or why there is none ("process not exist", "multiple
  // process").
  std::function<common::Result<std::string>()> updaterPid;
  // The filesystem root the memory figures are read under ("/" on the host).
  std::filesystem::path root = "/";
};

// Three values ("sys.host.agent.alive" = 1, "sys.host.agent.cpu.usage",
// "sys.host.agent.memory.used") when no single updater is found, five when one is (the two
// "sys.host.agentupdate." values after them). Sets the gauges agent_status and, with an updater,
// agent_update_status. Every failure is logged and counts as 0; never fails as a whole.
MetricValues AgentMetrics(const AgentSources& sources);

// The sources on this host: the agent's own pid, the updater found by its command line
// "agent-update/bin/agent-update" (getPid under `reads`; one match only), the process CPU table.
// `table` (the process samplers' CPU table) and `reads` must outlive the returned sources.
AgentSources HostAgentSources(const ProcessCpuMap& table, const sys::BoundedRead& reads);

// "sys.host.agent.retry" and "sys.host.agent.gray.retry": the cumulative send retries towards the
// transfer and the gray cluster. Sets the gauges agent_retry and agent_retry_gray.
MetricValues AgentRetry(int64_t retries, int64_t grayRetries);
// AgentRetry of the process-wide retry counters of the transfer client.
MetricValues AgentRetry();

}  // namespace agent::funcs
