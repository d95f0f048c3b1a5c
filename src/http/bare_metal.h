// The bare-metal listener: small hosts behind a bare-metal host ("minihosts", which run no agent)
// reach the agent on a private address and hand it their values, heartbeats and requests for
// watch lists and kernel-log rules; the agent relays each at once to the servers in its own name,
// marked with the origin ("-minihost" on values, "-mini" on heartbeats and watch lists, the fixed
// address "minihost" on kernel-log rules). Nothing is queued, retried or spooled for them.
//
// The listener has a routing engine of its own: the diagnostic routes and the five routes below,
// none of the local API's.
#pragma once

#include <string>

#include "common/status.h"
#include "grpc/pool.h"
#include "grpc/transfer.h"
#include "http/listener.h"
#include "http/router.h"

namespace agent::http {

// The listen address when the configuration names none.
inline constexpr const char* kDefaultBareMetalAddress = "192.168.101.1";

// What the bare-metal routes relay through. Both belong to the agent's owner and outlive the
// listener; the pool is the agent's own heartbeat pool, shared with its heartbeat task.
struct BareMetalSources {
  const grpc::Upstream& upstream;  // "/upload"
  grpc::GrpcCache& hbsPool;        // "/heartbeat", "/process", "/klog"
};

// Registers "/host", "/upload", "/heartbeat", "/process" and "/klog" on `engine`.
void router4BareMetal(Router& engine, const BareMetalSources& sources);

// The own-address listener's bounds (1 MiB of headers, 64 MiB of body, 120 s per request, 256
// connections) and its rule for the routes that change the agent; a connection that waits for
// its next request for 600 seconds is closed.
Limits BareMetalLimits(bool remoteAdmin);

// Host and port of the bare-metal listener for the setting http.baremetal_listen and the local
// API's port: an empty setting is the default address at `listenPort`, "HOST" is HOST at
// `listenPort`, "HOST:PORT" (or "[V6HOST]:PORT") is used as given. A port that is not a number
// from 0 to 65535 fails.
struct ListenAddress {
  std::string host;
  uint16_t port = 0;
};
common::Result<ListenAddress> BareMetalAddress(const std::string& setting, int64_t listenPort);

}  // namespace agent::http
