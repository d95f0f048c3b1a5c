// The local receiver (tools/sink) as a child process of a test: listens on 127.0.0.1, writes
// every request it answers as one JSON line into a file of its own temporary directory, and
// follows a control file (see tools/sink/README.md) that tests rewrite to make calls fail, time
// out or report invalid values. Stopped by the PID it started; the destructor stops it.
//
// A test program using it depends on the `sink` target (add_dependencies(<test> sink)).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testlib/process.h"

namespace agent::testlib {

class SinkProcess {
 public:
  // Does not start the sink. `extraArgs` are added to every start (e.g. --zk, --register).
  explicit SinkProcess(std::vector<std::string> extraArgs = {});
  ~SinkProcess();
  SinkProcess(const SinkProcess&) = delete;
  SinkProcess& operator=(const SinkProcess&) = delete;

  // Starts the sink (on the port of the previous start, if any, else a free one) and waits up
  // to 20 s for its listening line. Returns false when it does not come up.
  bool Start();
  // SIGTERM, then waits up to 10 s (SIGKILL by the destructor of the handle after that).
  void Stop();
  bool Running() const { return process_ != nullptr; }

  int port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& dir() const { return dir_.path(); }

  // Replaces the control file in one step (the sink re-reads it on every call).
  void SetControl(const std::string& text) const;

  // Every request line written so far, oldest first (across restarts).
  std::vector<nlohmann::json> Requests() const;
  // Only the lines of one method ("Update", "StringUpdate", "HeartbeatAlive", ...).
  std::vector<nlohmann::json> Requests(const std::string& method) const;
  // Waits until at least `count` lines of `method` exist.
  bool WaitForRequests(const std::string& method, size_t count,
                       std::chrono::milliseconds timeout) const;

 private:
  TempDir dir_;
  std::vector<std::string> extraArgs_;
  int port_ = 0;
  int starts_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace agent::testlib
