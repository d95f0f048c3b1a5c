// What a listener of the local API allows one connection and one request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace agent::http {

struct Limits {
  uint32_t headerLimit = 1u << 30;     // bytes of the request line and headers
  std::optional<uint64_t> bodyLimit;   // bytes of a body; nullopt: no limit
  // Time to wait for, read and answer one request (an idle keep-alive connection is closed when
  // it passes); zero: no limit.
  std::chrono::seconds requestTimeout{0};
  // Time a kept-alive connection may wait for the first byte of its next request before it is
  // closed; zero: no limit. The first request of a connection is not bounded by it.
  std::chrono::seconds idleTimeout{0};
  size_t maxConnections = 0;  // connections served at once; further ones wait in the backlog; 0: no cap
  // Whether the routes that change the agent (reload, the name-service settings, profiles) answer
  // here; when false they answer 403 (see Router::Serve).
  bool adminRoutes = true;
};

// The loopback listener: used by programs on this host only, so nothing they may rely on is
// bounded (1 GiB of headers, no time-outs, no cap).
Limits LoopbackLimits();
// The listener on the host's own address, which other hosts reach as well: bounded so that no
// peer can pin the agent's memory or threads for ever; the routes that change the agent answer
// there only when `remoteAdmin`.
Limits OwnAddressLimits(bool remoteAdmin);

}  // namespace agent::http
