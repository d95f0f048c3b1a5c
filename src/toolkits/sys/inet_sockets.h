// The host's TCP and UDP sockets, per socket its state and its local and remote address and
// port: every socket of the agent's network namespace, listening, connected, in TIME-WAIT and UDP
// alike, as the kernel lists them in /proc/net/tcp, tcp6, udp and udp6. On the host (root "/")
// they come from the kernel's socket dump (sock_diag.h), which costs the host a fraction of the
// text tables; under another root (a fixture tree in tests), and on a host whose kernel does not
// answer the dump, from the text tables <root>/proc/net/... . Neither blocks on another process.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/status.h"

namespace agent::sys {

// The four tables, by their file names under /proc/net.
enum class InetTable { kTcp, kTcp6, kUdp, kUdp6 };
const char* InetTableName(InetTable table);

// The kernel's TCP state codes (the "st" column) the collectors count.
enum TcpState : uint8_t {
  kTcpEstablished = 0x01,
  kTcpTimeWait = 0x06,
  kTcpCloseWait = 0x08,
  kTcpListen = 0x0A,
};

struct InetSocket {
  InetTable table = InetTable::kTcp;
  uint8_t state = 0;                  // the "st" column (UDP uses 0x07 unbound, 0x01 connected)
  std::array<uint8_t, 16> local{};    // address in network byte order; 4 bytes used in tcp, udp
  uint16_t localPort = 0;
  std::array<uint8_t, 16> remote{};
  uint16_t remotePort = 0;
};

// Calls `each` for every socket line of one table's text (the header line and lines that are not
// socket lines are passed over).
void ForEachInetSocket(InetTable table, std::string_view text,
                       const std::function<void(const InetSocket&)>& each);

// Reads one table whole. A missing table (a kernel without IPv6) reads as an empty one.
common::Result<std::string> ReadInetTable(const std::filesystem::path& root, InetTable table);

// Every socket of `tables`: on the host from the socket dump, else (or when a dump fails) from
// the text tables, read one after the other. Fails with the first table that cannot be read
// ("open <path>: <system text>").
common::Status ForEachHostSocket(const std::filesystem::path& root,
                                 std::initializer_list<InetTable> tables,
                                 const std::function<void(const InetSocket&)>& each);

// The TCP sockets (IPv4 and IPv6) of the host counted by state code.
common::Result<std::map<uint8_t, int64_t>> CountTcpStates(const std::filesystem::path& root = "/");

// The TCP and UDP sockets (IPv4 and IPv6, any state) of the host counted by local port.
common::Result<std::map<uint16_t, int64_t>> CountLocalPorts(
    const std::filesystem::path& root = "/");

}  // namespace agent::sys
