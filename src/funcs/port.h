// The port collector: whether anything on the host has a TCP or UDP socket on each watched port.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "funcs/mappers.h"
#include "toolkits/sys/shell.h"

namespace agent::funcs {

// The time limit of each port's command.
inline constexpr std::chrono::milliseconds kPortTimeout{5000};

// The command line counting the sockets, listening or not, whose local address ends in ":" and
// `port`. The port is a number, so nothing but digits is added to the fixed text.
std::string PortCommand(uint32_t port);

// For each port in order: "sys.host.port.alive" 1 when the count is not 0 (unparsable output
// counts as 0), else 0, tagged "port=<port>"; the gauge of the port gets the count itself. A
// command that fails ends the pass: the ports after it get no value this time.
MetricValues PortMetrics(const std::vector<uint32_t>& ports, const sys::ShellRunner& run);

}  // namespace agent::funcs
