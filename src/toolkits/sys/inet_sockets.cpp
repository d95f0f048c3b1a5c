#include "toolkits/sys/inet_sockets.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <optional>
#include <vector>

#include "common/file.h"
#include "common/split.h"
#include "toolkits/sys/proc_text.h"
#include "toolkits/sys/sock_diag.h"

namespace agent::sys {
namespace {

bool isIpv6(InetTable table) { return table == InetTable::kTcp6 || table == InetTable::kUdp6; }

std::optional<uint8_t> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

// A hexadecimal number of exactly `digits` digits.
std::optional<uint32_t> parseHex(std::string_view text, size_t digits) {
  if (text.size() != digits) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    const std::optional<uint8_t> d = hexDigit(c);
    if (!d) return std::nullopt;
    value = value << 4 | *d;
  }
  return value;
}

// "0100007F:0035": the address is printed as 32-bit words in the host's byte order, each as
// eight hex digits, so the bytes of a word come back in memory order by storing the word as read.
bool parseEndpoint(std::string_view text, bool ipv6, std::array<uint8_t, 16>& address,
                   uint16_t& port) {
  const size_t words = ipv6 ? 4 : 1;
  if (text.size() != words * 8 + 5 || text[words * 8] != ':') return false;
  for (size_t i = 0; i < words; ++i) {
    const std::optional<uint32_t> word = parseHex(text.substr(i * 8, 8), 8);
    if (!word) return false;
    std::memcpy(address.data() + i * 4, &*word, 4);
  }
  const std::optional<uint32_t> p = parseHex(text.substr(words * 8 + 1), 4);
  if (!p) return false;
  port = static_cast<uint16_t>(*p);
  return true;
}

// The first `n` words of `line` (runs of spaces), fewer when the line is shorter.
size_t leadingWords(std::string_view line, std::string_view* words, size_t n) {
  size_t found = 0;
  size_t at = 0;
  while (found < n) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    const size_t end = std::min(line.find(' ', at), line.size());
    words[found++] = line.substr(at, end - at);
    at = end;
  }
  return found;
}

constexpr uint32_t kListedTcpStates = (1u << 12) - 2;

bool wanted(std::initializer_list<InetTable> tables, InetTable table) {
  return std::find(tables.begin(), tables.end(), table) != tables.end();
}

// The sockets of `tables` from the kernel's socket dump; nothing when a dump fails.
std::optional<std::vector<InetSocket>> dumpSockets(std::initializer_list<InetTable> tables) {
  std::vector<InetSocket> sockets;
  auto keep = [&](const InetSocket& socket) {
    if (wanted(tables, socket.table)) sockets.push_back(socket);
  };
  if (wanted(tables, InetTable::kTcp) || wanted(tables, InetTable::kTcp6)) {
    // The states 1 (ESTABLISHED) to 11 (CLOSING), as ss and /proc/net/tcp list them. A kernel
    // from 6.5 on also dumps, for bit 12, the sockets that are only bound (shown as CLOSE), which
    // neither of them lists.
    if (!DiagTcpSockets(kListedTcpStates, keep).ok()) return std::nullopt;
  }
  for (InetTable udp : {InetTable::kUdp, InetTable::kUdp6}) {
    if (wanted(tables, udp) && !DiagUdpSockets(udp, keep).ok()) return std::nullopt;
  }
  return sockets;
}

}  // namespace

const char* InetTableName(InetTable table) {
  switch (table) {
    case InetTable::kTcp: return "tcp";
    case InetTable::kTcp6: return "tcp6";
    case InetTable::kUdp: return "udp";
    case InetTable::kUdp6: return "udp6";
  }
  return "";
}

void ForEachInetSocket(InetTable table, std::string_view text,
                       const std::function<void(const InetSocket&)>& each) {
  const bool ipv6 = isIpv6(table);
  common::ForEachLine(text, [&](std::string_view line) {
    // "   0: 0100007F:0035 00000000:0000 0A ...": slot, local, remote, state.
    std::string_view words[4];
    if (leadingWords(line, words, 4) < 4 || !words[0].ends_with(':')) return;
    InetSocket socket;
    socket.table = table;
    const std::optional<uint32_t> state = parseHex(words[3], 2);
    if (!state || !parseEndpoint(words[1], ipv6, socket.local, socket.localPort) ||
        !parseEndpoint(words[2], ipv6, socket.remote, socket.remotePort)) {
      return;
    }
    socket.state = static_cast<uint8_t>(*state);
    each(socket);
  });
}

common::Result<std::string> ReadInetTable(const std::filesystem::path& root, InetTable table) {
  const std::filesystem::path path =
      UnderRoot(root, std::string("/proc/net/") + InetTableName(table));
  common::FileRead read = common::ReadWholeFile(path);
  const bool missing = read.failure == common::FileRead::Failure::kOpen && read.error == ENOENT;
  if (missing) return std::string();
  if (!read.ok()) return common::Failure(read.Describe(path));
  return std::move(read.text);
}

common::Status ForEachHostSocket(const std::filesystem::path& root,
                                 std::initializer_list<InetTable> tables,
                                 const std::function<void(const InetSocket&)>& each) {
  if (root == "/") {
    // Collected first: a dump that fails half-way leaves nothing behind for the text tables.
    if (std::optional<std::vector<InetSocket>> dumped = dumpSockets(tables)) {
      for (const InetSocket& socket : *dumped) each(socket);
      return {};
    }
  }
  for (InetTable table : tables) {
    const common::Result<std::string> text = ReadInetTable(root, table);
    if (!text.ok()) return text.status();
    ForEachInetSocket(table, *text, each);
  }
  return {};
}

common::Result<std::map<uint8_t, int64_t>> CountTcpStates(const std::filesystem::path& root) {
  std::map<uint8_t, int64_t> counts;
  const common::Status read = ForEachHostSocket(
      root, {InetTable::kTcp, InetTable::kTcp6},
      [&counts](const InetSocket& socket) { ++counts[socket.state]; });
  if (!read.ok()) return read;
  return counts;
}

common::Result<std::map<uint16_t, int64_t>> CountLocalPorts(const std::filesystem::path& root) {
  std::map<uint16_t, int64_t> counts;
  const common::Status read = ForEachHostSocket(
      root, {InetTable::kTcp, InetTable::kTcp6, InetTable::kUdp, InetTable::kUdp6},
      [&counts](const InetSocket& socket) { ++counts[socket.localPort]; });
  if (!read.ok()) return read;
  return counts;
}

}  // namespace agent::sys
