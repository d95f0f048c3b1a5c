// The agent's own address: the SSH daemon's private listen address, or else the source address
// the kernel picks for a TCP connection to a ZooKeeper server.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.h"

namespace agent::config {

// Where InitLocalIp looks and how long it waits (tests shorten the waits and point the SSH
// daemon's configuration into a temporary directory).
struct LocalIpOptions {
  std::string sshdConfig = "/etc/ssh/sshd_config";   // read by getSSHAddr
  std::chrono::milliseconds pause{6000};             // after a failed connection attempt
  std::chrono::milliseconds connectTimeout{10000};   // of each connection attempt
};

// Resolves `ip` (SSH listen address, else the source address towards each ZooKeeper server) and
// writes it into the record; ends the process with status 1 when nothing can be found. Each
// ZooKeeper entry gets up to 10 connection attempts (10 s connect time-out, 6 s pause after each
// failure), so a dead entry costs up to 160 s. A stop request on `stop` ends it within about
// 100 ms, quietly: `ip` unchanged, no further line, no exit.
// `clock` paces the pauses.
void InitLocalIp(const common::Clock& clock, bool print, std::stop_token stop = {},
                 const LocalIpOptions& options = {});

// The first "ListenAddress <private IPv4>" line of the SSH daemon's configuration at `path`.
std::optional<std::string> getSSHAddr(const std::string& path = LocalIpOptions{}.sshdConfig);
bool checkAddr(const std::string& text);
bool isPriviteIP(const std::string& address);

}  // namespace agent::config
