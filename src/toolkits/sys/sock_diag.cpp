/*
 * Dumps TCP and UDP sockets over a netlink sock_diag socket. The public calls fill a request of
 * the right form and pass it to dump, which sends it, reads the answers batch by batch and
 * converts each inet_diag_msg through socketOf for the caller's callback. Every failure comes back
 * as a Status naming the failed call.
 */
#include "toolkits/sys/sock_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace agent::sys {
namespace {

common::Status systemFailure(const char* call, int error) {
  return common::Failure(std::string(call) + " sock_diag: " + std::strerror(error));
}

// The answer's family picks the table and the bytes copied: 16 for IPv6, 4 for IPv4. Ports arrive
// in network order, so bytes 0x00 0x50 give 80.
InetSocket socketOf(const inet_diag_msg& msg, bool udp) {
  InetSocket s;
  const bool ipv6 = msg.idiag_family == AF_INET6;
  s.table = udp ? (ipv6 ? InetTable::kUdp6 : InetTable::kUdp) : (ipv6 ? InetTable::kTcp6 : InetTable::kTcp);
  s.state = msg.idiag_state;
  std::memcpy(s.local.data(), msg.id.idiag_src, ipv6 ? 16 : 4);
  std::memcpy(s.remote.data(), msg.id.idiag_dst, ipv6 ? 16 : 4);
  s.localPort = ntohs(msg.id.idiag_sport);
  s.remotePort = ntohs(msg.id.idiag_dport);
  return s;
}

// Sends one dump request (`request`, `size` bytes after the header, of message type `type`) and
// hands every answer to `each` until the end of the dump.
common::Status dump(uint16_t type, const void* request, size_t size, bool udp,
                    const std::function<void(const InetSocket&)>& each) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return systemFailure("socket", errno);
  // Closes the netlink socket on every return below, early failures included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } const closer{fd};

  // Room for either request form (the older one is the larger).
  constexpr size_t kLargest = std::max(sizeof(inet_diag_req), sizeof(inet_diag_req_v2));
  if (size > kLargest) return common::Failure("send sock_diag: request too large");
  alignas(nlmsghdr) char message[NLMSG_SPACE(kLargest)] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(message);
  // The length covers the aligned header plus `size` bytes of request, taken from the zeroed
  // buffer.
  header->nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(size));
  header->nlmsg_type = type;
  header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  std::memcpy(NLMSG_DATA(header), request, size);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, message, header->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return systemFailure("send", errno);
  }
  alignas(nlmsghdr) char buffer[32 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemFailure("recv", errno);
    // Zero bytes means the stream ended without NLMSG_DONE, a failure rather than an empty dump.
    if (n == 0) return common::Failure("recv sock_diag: end of the dump missing");
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == NLMSG_DONE) return {};
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // The kernel reports a negative errno; any other value becomes EPROTO so the text still
        // names an error.
        return systemFailure("dump", error->error < 0 ? -error->error : EPROTO);
      }
      // Answers too short for an inet_diag_msg are skipped instead of being read past their end.
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      each(socketOf(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)), udp));
    }
  }
}

}  // namespace

common::Status DiagTcpSockets(uint32_t states, const std::function<void(const InetSocket&)>& each) {
  inet_diag_req request{};
  request.idiag_states = states;
  // This request form has no family field, so one dump covers IPv4 and IPv6; `states` is the
  // kernel's state bit mask as given.
  return dump(TCPDIAG_GETSOCK, &request, sizeof request, false, each);
}

common::Status DiagUdpSockets(InetTable table, const std::function<void(const InetSocket&)>& each) {
  inet_diag_req_v2 request{};
  // Any table other than kUdp6 is asked as IPv4.
  request.sdiag_family = table == InetTable::kUdp6 ? AF_INET6 : AF_INET;
  request.sdiag_protocol = IPPROTO_UDP;
  request.idiag_states = ~0u;
  return dump(SOCK_DIAG_BY_FAMILY, &request, sizeof request, true, each);
}

}  // namespace agent::sys
