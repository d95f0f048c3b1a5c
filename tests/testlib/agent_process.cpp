/*
 * Starts the built agent as a child process on the test directory's cfg.json and stops it again.
 * Each step turns its outcome into either a running handle or a text that says what went wrong.
 */
#include "testlib/agent_process.h"

#include <csignal>
#include <vector>

namespace agent::testlib {

std::unique_ptr<ChildProcess> StartAgentIn(const TempDir& dir, std::string& failure) {
  const std::string binary = AGENT_BINARY_DIR "/src/main/agent";
  auto agent = std::make_unique<ChildProcess>(
      std::vector<std::string>{binary, "-c", dir / "cfg.json"}, dir.path(), dir / "out",
      dir / "err");
  // The predicate also ends the wait when the agent exits early, so a crash shows at once instead
  // of after the full 30 s.
  const bool started = WaitFor(
      [&] {
        return ReadFile(dir / "out").find("start agent success") != std::string::npos ||
               !agent->Running();
      },
      std::chrono::seconds(30));
  // The wait also returns true when the process died, so Running is checked again before the
  // handle is handed out.
  if (started && agent->Running()) return agent;
  failure = "the agent did not start: " + ReadFile(dir / "err");
  // Returning null drops the unique_ptr, whose ChildProcess destructor sends SIGKILL and reaps the
  // agent if it still runs.
  return nullptr;
}

std::string StopAgent(ChildProcess& agent, const TempDir& dir) {
  agent.Signal(SIGTERM);
  const auto status = agent.Wait(std::chrono::seconds(10));
  if (!status) return "the agent did not stop within 10 s";
  if (*status != 0) return "the agent exited with status " + std::to_string(*status);
  // An exit status of 0 still fails when standard error holds a sanitizer report.
  return SanitizerReport(ReadFile(dir / "err"));
}

}  // namespace agent::testlib
