// The port collector: whether anything on the host has a TCP or UDP socket on each watched port.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "funcs/mappers.h"

namespace agent::funcs {

// What is read, as it is named in the log line.
inline constexpr const char* kPortSource =
    "/proc/net/tcp,/proc/net/tcp6,/proc/net/udp,/proc/net/udp6";

// The host's TCP and UDP sockets, listening or not, IPv4 and IPv6, are read once
// (sys::CountLocalPorts: the socket dump on the host, <root>/proc/net/... otherwise) and counted
// per local port. For each port in
// order: "sys.host.port.alive" 1 when its count is not 0, else 0, tagged "port=<port>"; the
// gauge of the port gets the count itself. When a table cannot be read, logs
// "[sys][PortMetrics] read <tables> failed, error:%s" and returns no value.
MetricValues PortMetrics(const std::vector<uint32_t>& ports,
                         const std::filesystem::path& root = "/");

}  // namespace agent::funcs
