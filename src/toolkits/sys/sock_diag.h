// The host's TCP and UDP sockets through NETLINK_SOCK_DIAG, the kernel's socket dump: the same
// sockets as /proc/net/tcp, tcp6, udp and udp6 (those of the agent's network namespace), at a
// fraction of the cost. Both walk the kernel's socket hash tables, which on a host with much
// memory hold hundreds of thousands of mostly empty buckets; the text tables walk them once per
// file and again at every read of the file, the dump once per request. TCP is dumped with one
// request for both address families (the older request form, whose walk does not filter by
// family), UDP with one request per family.
#pragma once

#include <cstdint>
#include <functional>

#include "common/status.h"
#include "toolkits/sys/inet_sockets.h"

namespace agent::sys {

// Calls `each` for every TCP socket, IPv4 (table kTcp) and IPv6 (kTcp6), of a state in
// `states` (bit 1 << state code). Fails when the dump cannot be made (no netlink socket, the
// kernel's socket diagnostics not available) or ends in an error.
common::Status DiagTcpSockets(uint32_t states, const std::function<void(const InetSocket&)>& each);

// As DiagTcpSockets for the UDP sockets of one table (kUdp or kUdp6), every state.
common::Status DiagUdpSockets(InetTable table, const std::function<void(const InetSocket&)>& each);

}  // namespace agent::sys
