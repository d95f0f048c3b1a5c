// TCP socket states of the host: its TCP sockets (IPv4 and IPv6, inet_sockets.h: the kernel's
// socket dump on the host, the text tables <root>/proc/net/tcp and tcp6 otherwise) counted by
// state, the three states the collector reports by the names the socket tools print.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "common/status.h"

namespace agent::sys {

// What is read, as it is named in the log lines.
inline constexpr const char* kSocketStatSource = "/proc/net/tcp,/proc/net/tcp6";

// Counts of the three reported states; the keys are always "ESTAB", "TIME-WAIT", "CLOSE-WAIT".
using SocketStates = std::map<std::string, double>;

// The TCP sockets of the host (IPv4 and IPv6) in the states ESTABLISHED, TIME_WAIT and
// CLOSE_WAIT; states without a socket are 0. When the sockets cannot be read logs
// "[sys][SocketStatSummary] read /proc/net/tcp,/proc/net/tcp6 failed, error:%s" and fails.
common::Result<SocketStates> SocketStatSummary(const std::filesystem::path& root = "/");

}  // namespace agent::sys
