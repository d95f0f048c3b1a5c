// The download-address check (group "addr"): whether the URL configured as plugin.wget answers
// an HTTP GET.
#pragma once

#include <chrono>
#include <string>

#include "funcs/mappers.h"

namespace agent::funcs {

// The overall time limit of CheckAddr.
inline constexpr std::chrono::milliseconds kCheckAddrLimit{5000};

// True when an HTTP GET of `url` got a response header within `limit` (resolving, connecting,
// sending and reading the header together), whatever its status: a 404 is reachable. The body
// is not read; the connection is closed. Only "http://host[:port][/path]" URLs are understood
// (an "https" URL or any other text is not reachable). Blocks the caller for at most `limit`
// plus, for a host name, the system resolver's own time.
bool CheckAddr(const std::string& url, std::chrono::milliseconds limit = kCheckAddrLimit);

// "sys.host.agent.addr.resolution" = 0 when CheckAddr(url) succeeds, 1 when it fails (an empty
// URL fails at once). Sets the gauge agent_address_resolution.
MetricValues AgentAddrResolution(const std::string& url,
                                 std::chrono::milliseconds limit = kCheckAddrLimit);
// AgentAddrResolution of the current plugin.wget.
MetricValues AgentAddrResolution();

}  // namespace agent::funcs
