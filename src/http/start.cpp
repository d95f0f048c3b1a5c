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

}  // namespace

LocalApi::LocalApi(const Sources& sources, std::ostream& report)
    : engine_(report), own_(engine_, OwnAddressLimits()), loopback_(engine_, LoopbackLimits()) {
  profileRoutes(engine_);
  router(engine_, sources);
}

common::Status LocalApi::Listen(const std::string& ip, uint16_t port) {
  if (common::Status s = own_.Listen(ip, port); !s.ok()) return s;
  return loopback_.Listen("127.0.0.1", port);
}

std::vector<common::NamedTask> LocalApi::Tasks() {
  return {serveTask("http-addr", own_), serveTask("http-loopback", loopback_)};
}

std::unique_ptr<LocalApi> StartHttp(const Sources& sources, const config::GlobalConfig& cfg) {
  if (!cfg.http.enabled) return nullptr;
  auto api = std::make_unique<LocalApi>(sources);
  const auto port = static_cast<uint16_t>(cfg.http.listen_port);
  const common::Status listening = api->Listen(cfg.ip, port);
  if (!listening.ok()) listenerFailed(listening);
  log::Println("[INFO][http][StartHttp] http listening", api->OwnAddress().Address(),
               api->Loopback().Address());
  return api;
}

}  // namespace agent::http
