// The address of a connection's peer, for log lines about that connection.
#pragma once

#include <string>

namespace agent::http {

// "host:port" ("[v6host]:port" for IPv6) of the peer of the connected socket `fd`, or "unknown"
// when the socket has none (already reset, not an internet socket).
std::string PeerAddress(int fd);

}  // namespace agent::http
