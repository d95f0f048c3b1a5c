// One HTTP/1.1 listener of the local API: a listening socket, an accept loop and one thread per
// connection ("http-conn"), each serving its requests in turn (keep-alive) through a Router.
//
// Ownership: the Listener owns its socket, its stop descriptor and its connection threads; the
// Router must outlive it. Serve runs on the caller's thread (a task of the agent's owner) until
// its token is stopped; it then ends every connection (a handler in progress sees the request's
// stop token) and joins their threads before it returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "common/status.h"
#include "http/listener_limits.h"
#include "http/router.h"

namespace agent::http {

class Listener {
 public:
  // `router` and `clock` (the accept loop's pauses, the Date of answers) must outlive it.
  Listener(const Router& router, Limits limits, const common::Clock& clock);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and listens on `host` (a numeric IPv4 or IPv6 address) and `port` (0 picks a free
  // one). Fails with "listen tcp <host>:<port>: <cause>", e.g. "bind: Address already in use".
  common::Status Listen(const std::string& host, uint16_t port);

  // The bound port (after a successful Listen).
  uint16_t Port() const { return port_; }
  // "host:port" as given to Listen.
  const std::string& Address() const { return address_; }

  // Accepts connections until `stop`; ok after a stop, the accept failure otherwise (passing
  // shortages of descriptors or memory are waited out, not returned).
  common::Status Serve(std::stop_token stop);

 private:
  struct Connection;

  void serveConnection(int fd, std::stop_token stop);
  void startConnection(int fd, std::stop_token stop);
  bool waitForSlot(std::stop_token stop);
  void reapFinished();
  void stopAndJoinAll();

  const Router& router_;
  const Limits limits_;
  const common::Clock& clock_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // an eventfd: readable once Serve's token is stopped
  uint16_t port_ = 0;
  std::string address_;

  std::mutex mu_;                        // guards connections_
  std::condition_variable_any slotFree_;  // a connection ended (with mu_)
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace agent::http
