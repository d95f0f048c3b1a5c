/*
 * Wraps one blocking TCP socket to a 127.x.y.z address, connected in the constructor. Tests use it
 * through plain send, shutdown, recv and poll calls to exchange raw bytes. The read methods rely
 * on the SO_RCVTIMEO set after the host check to stop waiting on a silent peer.
 */
#include "testlib/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace agent::testlib {

RawClient::RawClient(int port, const std::string& host, std::chrono::seconds receiveTimeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    return;  // loopback only
  }
  // A refused connect also leaves connected_ false; the receive time-out is set either way.
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  timeval tv{static_cast<time_t>(receiveTimeout.count()), 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// The socket is opened before the host check, so it is closed here whether or not a connection was
// made.
RawClient::~RawClient() { ::close(fd_); }

bool RawClient::Send(const std::string& data) const {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
    // the test process.
    const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void RawClient::HalfClose() const { ::shutdown(fd_, SHUT_WR); }

std::string RawClient::ReadAll() const {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Zero is the peer's close. A negative result includes the receive time-out, so on a silent
    // peer this returns what arrived before receiveTimeout passed.
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool RawClient::Readable(std::chrono::milliseconds wait) const {
  pollfd p{fd_, POLLIN, 0};
  // poll also reports readable on the peer's close or an error, and 0 means the wait passed with
  // nothing.
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

std::string RawClient::ReadUntil(const std::string& marker) const {
  std::string out;
  char buf[4096];
  // The whole buffer is searched each round, so a marker split across two recv calls is still
  // found; bytes after the marker stay in out.
  while (out.find(marker) == std::string::npos) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace agent::testlib
