// The local API as one object: the routing engine and its two listeners, on the host's own
// address and on 127.0.0.1, both at http.listen_port; and the bare-metal listener for small hosts
// with an engine of its own.
//
// The agent's owner calls StartHttp during the start sequence and runs the returned tasks on its
// TaskList. A local listener that cannot bind, or that fails later, ends the process with status 1
// and the console line "[ERROR][http][StartHttp]  <error>". The bare-metal listener is bound in its
// own task; when it cannot bind (a host without the address) or fails later, that is logged and
// nothing else changes: it is not retried.
#pragma once

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/task_list.h"
#include "config/config.h"
#include "http/bare_metal.h"
#include "http/listener.h"
#include "http/routes.h"

namespace agent::http {

class LocalApi {
 public:
  // `report` receives the recovery layer's reports (standard error in production). The routes
  // that change the agent answer on the own-address and bare-metal listeners only when
  // `remoteAdmin` (http.remote_admin); on the loopback listener always.
  LocalApi(const Sources& sources, bool remoteAdmin, std::ostream& report = std::cerr);
  LocalApi(const LocalApi&) = delete;
  LocalApi& operator=(const LocalApi&) = delete;

  // Binds the own-address listener to `ip`:`port`, then the loopback listener to
  // 127.0.0.1:`port`; the first failure is returned. When `ip` is 127.0.0.1 only the loopback
  // listener is bound, and it is also the own-address one.
  common::Status Listen(const std::string& ip, uint16_t port);

  // The serving tasks: "http-addr" (own address) and "http-loopback", each of which ends the
  // process when its listener fails; and "http-baremetal", which binds the bare-metal listener to
  // `bareMetal` (a failure: the setting was unusable), serves it, and only logs a failure. Each returns when its token is stopped.
  std::vector<common::NamedTask> Tasks(common::Result<ListenAddress> bareMetal);

  const Router& Engine() const { return engine_; }
  const Listener& OwnAddress() const { return ownIsLoopback_ ? loopback_ : own_; }
  const Listener& Loopback() const { return loopback_; }
  const Listener& BareMetal() const { return bareMetal_; }

 private:
  Router engine_;
  Listener own_;
  Listener loopback_;
  Router bareMetalEngine_;
  Listener bareMetal_;
  bool ownIsLoopback_ = false;  // set by Listen
};

inline constexpr const char* kLoopbackHost = "127.0.0.1";

// Nothing (and nothing listened on) when http.enabled is false. Otherwise binds both local
// listeners of `cfg` (ip, http.listen_port), writes "[INFO][http][StartHttp] http listening <own>
// <loopback>" to the console and returns the local API. A bind failure ends the process.
std::unique_ptr<LocalApi> StartHttp(const Sources& sources, const config::GlobalConfig& cfg);

// The tasks of a started local API, the bare-metal one for the address `cfg` names.
std::vector<common::NamedTask> HttpTasks(LocalApi& api, const config::GlobalConfig& cfg);

}  // namespace agent::http
