// The host's AgentSources: the agent's pid, the updater found by its command line, and the
// process CPU table's readings.
#include <unistd.h>

#include "funcs/agent_self.h"
#include "plugins/cmd.h"
#include "common/random.h"
#include "toolkits/sys/proc_text.h"

namespace agent::funcs {
namespace {

// The command line the updater program is found by.
constexpr const char* kUpdaterCommandLine = "agent-update/bin/agent-update";

// `pgrep -f` run directly (no shell); its exit status is ignored (1 only means no match).
common::Result<std::string> findUpdaterPid() {
  plugins::ChildProcess child = plugins::StartChild({"pgrep", "-f", kUpdaterCommandLine}, true);
  static_cast<void>(plugins::CmdRunWithTimeout(child, plugins::kCmdTimeout, common::RandIntn(1000)));
  const std::string_view pids = sys::TrimSpace(child.output);
  if (pids.empty()) return common::Failure("process not exist");
  if (pids.find('\n') != std::string_view::npos) return common::Failure("multiple process");
  return std::string(pids);
}

}  // namespace

AgentSources HostAgentSources() {
  AgentSources sources;
  sources.agentPid = static_cast<int32_t>(::getpid());
  // No process CPU table is kept yet (it comes with the process sampler): every reading fails
  // the way a miss of the table's lookup does, and the CPU values are 0.
  sources.cpuOf = [](int32_t) -> common::Result<double> {
    return common::Failure("[getProcessStat] GProcessCPUMap no this pid");
  };
  sources.updaterPid = findUpdaterPid;
  return sources;
}

}  // namespace agent::funcs
