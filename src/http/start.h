// The local API as one object: the routing engine and its two listeners, on the host's own
// address and on 127.0.0.1, both at http.listen_port.
//
// The agent's owner calls StartHttp during the start sequence and runs the returned tasks on its
// TaskList. A listener that cannot bind, or that fails later, ends the process with status 1 and
// the console line "[ERROR][http][StartHttp]  <error>".
#pragma once

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/task_list.h"
#include "config/config.h"
#include "http/listener.h"
#include "http/routes.h"

namespace agent::http {

class LocalApi {
 public:
  // `report` receives the recovery layer's reports (standard error in production).
  explicit LocalApi(const Sources& sources, std::ostream& report = std::cerr);
  LocalApi(const LocalApi&) = delete;
  LocalApi& operator=(const LocalApi&) = delete;

  // Binds the own-address listener to `ip`:`port`, then the loopback listener to
  // 127.0.0.1:`port`; the first failure is returned.
  common::Status Listen(const std::string& ip, uint16_t port);

  // The serving tasks: "http-addr" (own address) and "http-loopback". Each ends the process
  // when its listener fails, and returns when its token is stopped.
  std::vector<common::NamedTask> Tasks();

  const Router& Engine() const { return engine_; }
  const Listener& OwnAddress() const { return own_; }
  const Listener& Loopback() const { return loopback_; }

 private:
  Router engine_;
  Listener own_;
  Listener loopback_;
};

// Nothing (and nothing listened on) when http.enabled is false. Otherwise binds both listeners
// of `cfg` (ip, http.listen_port), writes "[INFO][http][StartHttp] http listening <own>
// <loopback>" to the console and returns the local API, whose Tasks the owner starts. A bind
// failure ends the process.
std::unique_ptr<LocalApi> StartHttp(const Sources& sources, const config::GlobalConfig& cfg);

}  // namespace agent::http
