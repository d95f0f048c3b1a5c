// The host's AgentSources: the agent's pid, the updater found by its command line (getPid), and
// the process CPU table's readings.
#include <unistd.h>

#include "funcs/agent_self.h"
#include "funcs/process_cpu.h"

namespace agent::funcs {

AgentSources HostAgentSources(const ProcessCpuMap& table, const sys::BoundedRead& reads) {
  AgentSources sources;
  sources.agentPid = static_cast<int32_t>(::getpid());
  sources.cpuOf = [&table](int32_t pid) { return getProcessStat(table, pid); };
  sources.updaterPid = [&reads] { return getPid(reads); };
  return sources;
}

}  // namespace agent::funcs
