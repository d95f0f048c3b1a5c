// Getting a session from a list of ZooKeeper servers: the servers are tried one at a time, in
// turn, each on a client handle (ZkConn) of its own, until one of them grants a session.
//
// Why one server per handle: after a failed connect the client library (3.8) moves on to the
// next server twice, once while cleaning up and once before connecting, so a handle on a list
// of two servers only ever retries one of them after its first round. Once it has lost "live"
// of "dead,live" (in either order) it retries only "dead", for ever, and in one of the two
// orders without its pause between attempts. A handle on a single server keeps retrying that
// server with the pause; moving on to the next server is done here.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "zookeeper/zk_conn.h"

namespace agent::zookeeper {

// How long one server is given to grant a session before the next one is tried.
inline constexpr std::chrono::milliseconds kServerTurn{2000};

// Tries `servers` ("host:port" each) in the order given, starting over after the last, until
// one grants a session; there is no overall time limit. A turn lasts kServerTurn, longer while
// the server is answering the handshake (ZkConn::WaitSession). A server the client refuses (its
// address does not parse or resolve) is logged and left out of later turns. `cstr` is the
// connection string the connection is made for.
// Errors: ErrInvalidServers when the client refuses every server, ErrConnect when `stop` is
// requested.
ConnResult DialInTurn(const std::string& cstr, const std::vector<std::string>& servers,
                      std::stop_token stop);

}  // namespace agent::zookeeper
