#include "http/start.h"

#include "log/log.h"

namespace agent::http {
namespace {

[[noreturn]] void listenerFailed(const common::Status& status) {
  log::Fatalln("[ERROR][http][StartHttp] ", status.message());
}

common::NamedTask serveTask(std::string name, Listener& listener) {
  return {std::move(name), [&listener](std::stop_token stop) {
            const common::Status served = listener.Serve(stop);
            if (!served.ok()) listenerFailed(served);
          }};
}

// Binds and serves the bare-metal listener until `stop`. A failure (no such address on this host,
// a bad setting, a failed accept) is logged, with the local API's own address `own`, and ends
// the task: the listener is not retried and nothing else changes.
common::NamedTask bareMetalTask(Listener& listener, common::Result<ListenAddress> address,
                                std::string own) {
  return {"http-baremetal", [&listener, address = std::move(address),
                             own = std::move(own)](std::stop_token stop) {
            std::string where;
            common::Status served = address.status();
            if (address.ok()) {
              where = address->host + ":" + std::to_string(address->port);
              served = listener.Listen(address->host, address->port);
            }
            if (served.ok()) served = listener.Serve(stop);
            if (served.ok()) return;
            log::ERRORF("[http][startHttp4BareMetal] http server listen {} failed, err: {}", where,
                        served.message());
            log::ERRORF("[http][StartHttp] listen address: {} for BareMetal failed, err: {}", own,
                        served.message());
          }};
}

}  // namespace

LocalApi::LocalApi(const Sources& sources, bool remoteAdmin, std::ostream& report)
    : engine_(report, sources.clock),
      own_(engine_, OwnAddressLimits(remoteAdmin), sources.clock),
      loopback_(engine_, LoopbackLimits(), sources.clock),
      bareMetalEngine_(report, sources.clock),
      bareMetal_(bareMetalEngine_, BareMetalLimits(remoteAdmin), sources.clock) {
  profileRoutes(engine_, sources.clock);
  router(engine_, sources);
  profileRoutes(bareMetalEngine_, sources.clock);
  router4BareMetal(bareMetalEngine_, BareMetalSources{sources.upstream, sources.hbsPool});
}

common::Status LocalApi::Listen(const std::string& ip, uint16_t port) {
  // An own address of 127.0.0.1 (a host whose ZooKeeper is local) is the loopback listener's:
  // one listener serves both, with the loopback rules.
  ownIsLoopback_ = ip == kLoopbackHost;
  if (!ownIsLoopback_) {
    if (common::Status s = own_.Listen(ip, port); !s.ok()) return s;
  }
  return loopback_.Listen(kLoopbackHost, port);
}

std::vector<common::NamedTask> LocalApi::Tasks(common::Result<ListenAddress> bareMetal) {
  std::vector<common::NamedTask> tasks;
  if (!ownIsLoopback_) tasks.push_back(serveTask("http-addr", own_));
  tasks.push_back(serveTask("http-loopback", loopback_));
  tasks.push_back(bareMetalTask(bareMetal_, std::move(bareMetal), OwnAddress().Address()));
  return tasks;
}

std::unique_ptr<LocalApi> StartHttp(const Sources& sources, const config::GlobalConfig& cfg) {
  if (!cfg.http.enabled) return nullptr;
  auto api = std::make_unique<LocalApi>(sources, cfg.http.remote_admin);
  const auto port = static_cast<uint16_t>(cfg.http.listen_port);
  const common::Status listening = api->Listen(cfg.ip, port);
  if (!listening.ok()) listenerFailed(listening);
  log::Println("[INFO][http][StartHttp] http listening", api->OwnAddress().Address(),
               api->Loopback().Address());
  return api;
}

}  // namespace agent::http

namespace agent::http {

std::vector<common::NamedTask> HttpTasks(LocalApi& api, const config::GlobalConfig& cfg) {
  return api.Tasks(BareMetalAddress(cfg.http.baremetal_listen, cfg.http.listen_port));
}

}  // namespace agent::http
