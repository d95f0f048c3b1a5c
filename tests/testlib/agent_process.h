// The agent binary of the build as a child process of a test: started on a configuration file in
// a test directory, stopped with SIGTERM. Stopped by its PID only.
#pragma once

#include <memory>
#include <string>

#include "testlib/process.h"

namespace agent::testlib {

// Starts AGENT_BINARY_DIR/src/main/agent -c `dir`/cfg.json in `dir` (standard output in
// `dir`/out, standard error in `dir`/err) and waits up to 30 s for "start agent success".
// On failure `failure` says why (with the agent's standard error) and the agent is stopped.
std::unique_ptr<ChildProcess> StartAgentIn(const TempDir& dir, std::string& failure);

// SIGTERM, then waits up to 10 s. "" when the agent exited with status 0 and its standard error
// holds no sanitizer report; otherwise what went wrong.
std::string StopAgent(ChildProcess& agent, const TempDir& dir);

}  // namespace agent::testlib
