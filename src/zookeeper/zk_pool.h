// The process-wide pool of ZooKeeper connections: one live connection per connection string.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "zookeeper/error.h"
#include "zookeeper/zk_conn.h"

namespace agent::zookeeper {

// Port taken for a server given without one.
inline constexpr int kDefaultPort = 2181;

// Splits a connection string at every "," and gives every server without a port the default
// port: "zk1,zk2:2182" -> {"zk1:2181", "zk2:2182"}. Order is kept (GetZkInstance shuffles).
std::vector<std::string> ParseServers(const std::string& cstr);

// The pooled connection for `cstr` when it has a session; otherwise the old entry is closed and
// dropped and a new connection is made: the listed servers in random order, tried one at a time
// in turn (server_turns.h), waiting without time limit for a session. Calls are
// serialized: while one caller makes a connection every other caller waits for it. A wait ends
// early only when `stop` is requested; that caller gets ErrConnect.
// Errors: ErrInvalidServers (empty string, list refused), ErrConnect (no session).
ConnResult GetZkInstance(const std::string& cstr, std::stop_token stop = {});

// Closes and drops every pooled connection (tests; the agent never closes its connections).
void ClosePool();

}  // namespace agent::zookeeper
