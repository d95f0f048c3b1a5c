#include "toolkits/sys/inet_sockets.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/split.h"
#include "fixture_root.h"
#include "testlib/process.h"
#include "toolkits/sys/sock_diag.h"
#include "toolkits/sys/socket_stat.h"

namespace agent::sys {
namespace {

TEST(InetSockets, FixtureCountsByStateAndPort) {
  const auto states = CountTcpStates(HostFixture("sockets"));
  ASSERT_TRUE(states.ok()) << states.message();
  EXPECT_EQ(*states, (std::map<uint8_t, int64_t>{
                         {kTcpEstablished, 3}, {0x02, 1}, {kTcpTimeWait, 2}, {kTcpCloseWait, 1},
                         {kTcpListen, 2}}));
  const auto summary = SocketStatSummary(HostFixture("sockets"));
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(*summary, (SocketStates{{"ESTAB", 3}, {"TIME-WAIT", 2}, {"CLOSE-WAIT", 1}}));

  // No udp6 table: read as empty.
  const auto ports = CountLocalPorts(HostFixture("sockets"));
  ASSERT_TRUE(ports.ok()) << ports.message();
  EXPECT_EQ(*ports, (std::map<uint16_t, int64_t>{
                        {22, 5}, {53, 1}, {68, 1}, {8080, 3}, {40100, 1}, {41000, 1}}));
}

TEST(InetSockets, AddressesInNetworkOrder) {
  std::vector<InetSocket> sockets;
  ASSERT_TRUE(ForEachHostSocket(HostFixture("sockets"), {InetTable::kTcp6},
                                [&sockets](const InetSocket& s) { sockets.push_back(s); })
                  .ok());
  ASSERT_EQ(sockets.size(), 3u);  // the line that is no socket line is passed over
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, sockets[1].local.data(), text, sizeof text);
  EXPECT_STREQ(text, "::ffff:127.0.0.1");
  EXPECT_EQ(sockets[1].localPort, 8080);
  EXPECT_EQ(sockets[1].remotePort, 41004);
  inet_ntop(AF_INET6, sockets[2].remote.data(), text, sizeof text);
  EXPECT_STREQ(text, "fe80::2");
}

TEST(InetSockets, UnreadableTableFails) {
  testlib::TempDir root;
  std::filesystem::create_directories(root / "proc/net/tcp");  // a directory: the read fails
  const auto states = CountTcpStates(root.path());
  ASSERT_FALSE(states.ok());
  EXPECT_NE(states.message().find("proc/net/tcp"), std::string::npos);
  EXPECT_FALSE(SocketStatSummary(root.path()).ok());
}

// ---- Against the socket tool on this host ----

// One socket as `ss -tuan` prints it, and as the reader's record is written in the same terms:
// protocol, state name, local and remote "address port" (the wildcard address as "*").
using SocketKey = std::string;
using SocketSet = std::map<SocketKey, int>;  // multiset

const char* StateName(bool udp, uint8_t state) {
  static const char* const kNames[] = {"?",          "ESTAB",     "SYN-SENT",   "SYN-RECV",
                                       "FIN-WAIT-1", "FIN-WAIT-2", "TIME-WAIT", "UNCONN",
                                       "CLOSE-WAIT", "LAST-ACK",   "LISTEN",    "CLOSING"};
  if (udp && state == 0x07) return "UNCONN";
  return state < std::size(kNames) ? kNames[state] : "?";
}

std::string AddressText(int family, const void* bytes) {
  static const uint8_t kZero[16] = {};
  if (std::memcmp(bytes, kZero, family == AF_INET ? 4 : 16) == 0) return "*";
  char text[INET6_ADDRSTRLEN];
  inet_ntop(family, bytes, text, sizeof text);
  return text;
}

std::string KeyOf(const InetSocket& s) {
  const bool udp = s.table == InetTable::kUdp || s.table == InetTable::kUdp6;
  const int family = (s.table == InetTable::kTcp || s.table == InetTable::kUdp) ? AF_INET : AF_INET6;
  return fmt::format("{} {} {} {} {} {}", udp ? "udp" : "tcp", StateName(udp, s.state),
                     AddressText(family, s.local.data()), s.localPort,
                     AddressText(family, s.remote.data()), s.remotePort);
}

// "127.0.0.1:22", "[::ffff:10.0.0.1]:80", "0.0.0.0%lo:68", "*:*" as address text and port.
std::string EndpointKey(std::string_view endpoint) {
  const size_t colon = endpoint.rfind(':');
  std::string address(endpoint.substr(0, colon));
  std::string_view port = endpoint.substr(colon + 1);
  if (address.size() >= 2 && address.front() == '[') address = address.substr(1, address.size() - 2);
  if (const size_t scope = address.find('%'); scope != std::string::npos) address.resize(scope);
  uint8_t bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
    address = AddressText(AF_INET, bytes);
  } else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
    address = AddressText(AF_INET6, bytes);
  }
  return address + " " + std::string(port == "*" ? "0" : port);
}

SocketSet ToolSockets() {
  const testlib::RunResult ss = testlib::Run({"/bin/sh", "-c", "ss -tuan"}, "/");
  EXPECT_EQ(ss.status, 0) << ss.err;
  SocketSet set;
  common::ForEachLine(ss.out, [&set](std::string_view line) {
    const std::vector<std::string_view> w = common::SplitFields(line);
    if (w.size() < 6 || w[0] == "Netid") return;
    ++set[fmt::format("{} {} {} {}", w[0], w[1], EndpointKey(w[4]), EndpointKey(w[5]))];
  });
  return set;
}

constexpr InetTable kAllTables[] = {InetTable::kTcp, InetTable::kTcp6, InetTable::kUdp,
                                     InetTable::kUdp6};

// The reader on the host: the kernel's socket dump.
SocketSet ReaderSockets() {
  SocketSet set;
  const common::Status read = ForEachHostSocket(
      "/", {InetTable::kTcp, InetTable::kTcp6, InetTable::kUdp, InetTable::kUdp6},
      [&set](const InetSocket& s) { ++set[KeyOf(s)]; });
  EXPECT_TRUE(read.ok()) << read.message();
  return set;
}

// The host's text tables, /proc/net/tcp and the others.
SocketSet TextTableSockets() {
  SocketSet set;
  for (InetTable table : kAllTables) {
    const common::Result<std::string> text = ReadInetTable("/", table);
    EXPECT_TRUE(text.ok()) << text.message();
    ForEachInetSocket(table, text.value_or(""), [&set](const InetSocket& s) { ++set[KeyOf(s)]; });
  }
  return set;
}

std::string Describe(const SocketSet& set) {
  std::string out;
  for (const auto& [key, n] : set) out += fmt::format("  {} x{}\n", key, n);
  return out;
}

// Sockets of this test in known states, IPv4 and IPv6, TCP and UDP.
class OwnSockets {
 public:
  OwnSockets() {
    const int listener = open(AF_INET, SOCK_STREAM);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(listener, 8);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    // Three connections: both ends established; the accepting end closed (the client in
    // CLOSE-WAIT, the accepting end in FIN-WAIT-2); both closed, the client first (TIME-WAIT).
    for (int i = 0; i < 3; ++i) {
      const int client = open(AF_INET, SOCK_STREAM);
      ::connect(client, reinterpret_cast<sockaddr*>(&addr), len);
      const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (i == 2) close(client);
      if (i >= 1) ::close(server);
      else fds_.push_back(server);
    }
    const int udp = open(AF_INET, SOCK_DGRAM);
    ::bind(udp, reinterpret_cast<sockaddr*>(&addr), len);  // the listener's port, on UDP
    // A TCP socket that is only bound: neither ss nor /proc/net/tcp lists it (a kernel from 6.5
    // on dumps it when asked for every state).
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(open(AF_INET, SOCK_STREAM), reinterpret_cast<sockaddr*>(&bound), sizeof bound);
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_addr = in6addr_loopback;
    const int listener6 = open(AF_INET6, SOCK_STREAM);
    socklen_t len6 = sizeof addr6;
    if (::bind(listener6, reinterpret_cast<sockaddr*>(&addr6), len6) == 0 &&
        ::listen(listener6, 1) == 0 &&
        ::getsockname(listener6, reinterpret_cast<sockaddr*>(&addr6), &len6) == 0) {
      // One IPv6 connection, both ends established.
      ::connect(open(AF_INET6, SOCK_STREAM), reinterpret_cast<sockaddr*>(&addr6), len6);
      fds_.push_back(::accept4(listener6, nullptr, nullptr, SOCK_CLOEXEC));
    }
  }
  ~OwnSockets() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  uint16_t port = 0;

 private:
  int open(int family, int type) {
    fds_.push_back(::socket(family, type | SOCK_CLOEXEC, 0));
    return fds_.back();
  }
  void close(int fd) {
    std::erase(fds_, fd);
    ::close(fd);
  }
  std::vector<int> fds_;
};

// The tool's listing before and after the reader's: when nothing changed in between, the reader
// lists exactly the same sockets. Other programs may open and close sockets meanwhile, so a
// round with a change is taken again; on a host that is never quiet, every socket the tool saw
// in both listings must be in the reader's.
TEST(InetSocketsAgainstSs, SameSocketsAsTheTool) {
  const OwnSockets own;
  ASSERT_NE(own.port, 0);
  // Rounds until the reader's list is the tool's on a quiet host (the tool lists the same
  // sockets before and after the reader). Other programs' connections come and go meanwhile, and
  // one that lives for microseconds (a refused connect) can fall between the tool's two runs.
  SocketSet before, reader, after;
  bool quiet = false;
  for (int round = 0; round < 20; ++round) {
    const SocketSet b = ToolSockets();
    const SocketSet r = ReaderSockets();
    const SocketSet a = ToolSockets();
    if (b != a) continue;
    if (r == b) {
      EXPECT_GE(b.size(), 6u);  // at least the test's own sockets
      return;
    }
    quiet = true;
    before = b;
    reader = r;
    after = a;
  }
  // No round agreed: every socket of a quiet round must at least be in the reader's list, and
  // the reader lists no TCP socket that is only bound (the tool never does).
  ASSERT_TRUE(quiet) << "the host's sockets changed in every round";
  for (const auto& [key, n] : reader) EXPECT_FALSE(key.starts_with("tcp UNCONN ")) << key;
  for (const auto& [key, n] : before) {
    const auto seen = reader.find(key);
    EXPECT_GE(seen == reader.end() ? 0 : seen->second, n)
        << key << "\nreader:\n" << Describe(reader) << "ss:\n" << Describe(before);
  }
}

// The dump and the text tables list the same sockets (the dump is what the reader uses on the
// host; the text tables are its fall-back and what it reads under a fixture root).
TEST(InetSocketsAgainstSs, DumpAndTextTablesAgree) {
  const OwnSockets own;
  ASSERT_TRUE(DiagTcpSockets(~0u, [](const InetSocket&) {}).ok());
  ASSERT_TRUE(DiagUdpSockets(InetTable::kUdp6, [](const InetSocket&) {}).ok());
  for (int round = 0; round < 10; ++round) {
    const SocketSet before = TextTableSockets();
    const SocketSet dumped = ReaderSockets();
    if (before == TextTableSockets()) {
      EXPECT_EQ(dumped, before) << "dump:\n" << Describe(dumped) << "text:\n" << Describe(before);
      return;
    }
  }
  GTEST_SKIP() << "the host's sockets changed in every round";
}

// The derived figures: the three state counts as the `ss -tan | awk` pipeline gave them, and the
// socket count of a port as the `ss -tlnua | awk | wc -l` pipeline gave it.
TEST(InetSocketsAgainstSs, SameStateCountsAndPortCountsAsThePipelines) {
  const OwnSockets own;
  ASSERT_NE(own.port, 0);
  const std::string states =
      "ss -tan|awk 'NR>1{++S[$1]}END{for (a in S) print a,S[a]}' | sort";
  const std::string ports = fmt::format(
      "ss -tlnua 2>/dev/null|awk '$(NF-1)~/:{}$/'|wc -l; ss -tlnua 2>/dev/null|awk "
      "'$(NF-1)~/:22$/'|wc -l",
      own.port);
  bool quiet = false;
  for (int round = 0; round < 10 && !quiet; ++round) {
    const SocketSet before = ToolSockets();
    const std::string toolStates = testlib::Run({"/bin/sh", "-c", states}, "/").out;
    const std::string toolPorts = testlib::Run({"/bin/sh", "-c", ports}, "/").out;
    const auto summary = SocketStatSummary();
    const auto counts = CountLocalPorts();
    // A dump under churn may miss a socket that moves in the kernel's tables, so the tool's
    // figures count only when a second run gives them again.
    quiet = before == ToolSockets() &&
            toolStates == testlib::Run({"/bin/sh", "-c", states}, "/").out &&
            toolPorts == testlib::Run({"/bin/sh", "-c", ports}, "/").out;
    if (!quiet) continue;
    ASSERT_TRUE(summary.ok() && counts.ok());
    std::map<std::string, double> tool = {{"ESTAB", 0}, {"TIME-WAIT", 0}, {"CLOSE-WAIT", 0}};
    common::ForEachLine(toolStates, [&tool](std::string_view line) {
      const auto w = common::SplitFields(line);
      if (w.size() == 2 && tool.contains(std::string(w[0]))) {
        tool[std::string(w[0])] = std::stod(std::string(w[1]));
      }
    });
    EXPECT_EQ(*summary, tool) << toolStates;
    EXPECT_GE(summary->at("ESTAB"), 2);  // both ends of the test's open connection
    auto count = [&counts](uint16_t port) {
      const auto it = counts->find(port);
      return it == counts->end() ? 0 : it->second;
    };
    EXPECT_EQ(fmt::format("{}\n{}\n", count(own.port), count(22)), toolPorts);
    EXPECT_GE(count(own.port), 4);  // the listener, two accepted ends and the UDP socket
  }
  if (!quiet) GTEST_SKIP() << "the host's sockets changed in every round";
}

}  // namespace
}  // namespace agent::sys
