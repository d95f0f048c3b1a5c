// How the sink answers: the behaviour set by its flags, overridden key by key by an optional
// control file that is re-read on every call (so a test changes the behaviour of a running sink
// by rewriting the file).
//
// Control file: one "key=value" per line; blank lines and lines starting with "#" are ignored.
// Keys (the same as the long flags without "--"):
//   fail=N         N > 0: the next N calls fail; N < 0: every call fails; 0: none
//   fail-code=C    gRPC status code of a failed call, a number or a name (default UNAVAILABLE)
//   delay-ms=N     wait N milliseconds before answering (past the caller's deadline if longer)
//   invalid=N      report N values of each transfer call invalid (at most the values sent)
//   latency=N      the Latency to report (default: the handling time in milliseconds)
//   methods=A,B    apply fail and delay only to these methods (default: every method)
//   monitor-ports=P,Q      ports returned by MonitorItems
//   monitor-processes=A,B  process names returned by MonitorItems
#pragma once

#include <grpcpp/support/status_code_enum.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sink {

struct Behaviour {
  int64_t fail = 0;
  ::grpc::StatusCode failCode = ::grpc::StatusCode::UNAVAILABLE;
  int64_t delayMs = 0;
  int64_t invalid = 0;
  std::optional<int64_t> latency;
  std::set<std::string> methods;  // empty: every method
  std::vector<uint32_t> monitorPorts;
  std::vector<std::string> monitorProcesses;

  bool operator==(const Behaviour&) const = default;
};

// Applies one "key=value" setting; returns false with `error` set for an unknown key or a bad
// value.
bool ApplySetting(const std::string& key, const std::string& value, Behaviour& behaviour,
                  std::string& error);

// Applies every line of a control text; returns false at the first bad line.
bool ApplyControlText(const std::string& text, Behaviour& behaviour, std::string& error);

// What one call should do.
struct Decision {
  bool fail = false;
  ::grpc::StatusCode failCode = ::grpc::StatusCode::OK;
  int64_t delayMs = 0;
  Behaviour behaviour;  // the settings in force for this call
};

// Thread-safe: calls arrive on the server's threads.
class Controller {
 public:
  Controller(Behaviour flags, std::string controlFile);

  // The decision for one call of `method`. Consumes one of the "next N calls fail" when it
  // applies. The count restarts whenever the settings in force change.
  Decision Decide(const std::string& method);

 private:
  Behaviour current();  // flags overridden by the control file; caller holds mu_

  const Behaviour flags_;
  const std::string controlFile_;
  std::mutex mu_;        // guards the two below
  Behaviour last_;       // settings in force at the previous call
  int64_t failedSoFar_ = 0;  // calls failed under `last_`
};

}  // namespace sink
