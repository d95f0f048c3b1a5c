// InitLocalIp: the agent's own address, from the SSH daemon's listen address or else from the
// source address the kernel picks for a TCP connection to a ZooKeeper server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stop_token>

#include "common/split.h"
#include "config/config.h"
#include "config/local_ip.h"
#include "log/log.h"

namespace agent::config {
namespace {

constexpr int kDialAttempts = 10;

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port" or "[v6host]:port".
common::Result<HostPort> splitHostPort(const std::string& entry) {
  auto colon = entry.rfind(':');
  if (colon == std::string::npos) return common::Failure("missing port in address");
  std::string host = entry.substr(0, colon);
  std::string port = entry.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return common::Failure("too many colons in address");
  }
  if (port.empty()) return common::Failure("missing port in address");
  return HostPort{std::move(host), std::move(port)};
}

// The text of the local address of connected socket `fd` (without the port).
std::string localAddressOf(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Longest single wait for a connect, so that a stop request is seen within it.
constexpr std::chrono::milliseconds kStopCheck{100};

// Connects to one resolved address before `deadline`; returns the connected socket. A stop
// request ends the wait like the deadline does.
common::Result<int> connectBefore(const addrinfo& ai,
                                  std::chrono::steady_clock::time_point deadline,
                                  std::stop_token stop) {
  int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return common::Failure(std::string("socket: ") + std::strerror(errno));
  if (connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    common::Status failed = common::Failure(std::string("connect: ") + std::strerror(errno));
    close(fd);
    return failed;
  }
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stop.stop_requested()) {
      close(fd);
      return common::Failure(stop.stop_requested() ? "stopped" : "i/o timeout");
    }
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, static_cast<int>(std::min(left, kStopCheck).count()));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;  // the deadline and stop checks above end the wait
    int soError = 0;
    socklen_t len = sizeof soError;
    if (n < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError == 0) return fd;
    close(fd);
    return common::Failure(std::string("connect: ") + std::strerror(soError));
  }
}

// Opens a TCP connection to `entry` within `timeout` and returns the local address the kernel
// chose for it; the connection is closed again.
common::Result<std::string> dialLocalAddress(const std::string& entry,
                                             std::chrono::milliseconds timeout,
                                             std::stop_token stop) {
  auto fail = [&](const std::string& reason) {
    return common::Failure(entry.empty() ? "dial tcp: " + reason
                                         : "dial tcp " + entry + ": " + reason);
  };
  if (entry.empty()) return fail("missing address");
  const common::Result<HostPort> split = splitHostPort(entry);
  if (!split.ok()) return fail(split.message());
  const std::string& host = split->host;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), split->port.c_str(), &hints,
                           &found);
      rc != 0) {
    return fail(std::string("lookup ") + host + ": " + gai_strerror(rc));
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<std::string> local;
  std::string reason;  // why the last address failed
  for (addrinfo* ai = found; ai != nullptr && !local; ai = ai->ai_next) {
    const common::Result<int> fd = connectBefore(*ai, deadline, stop);
    if (!fd.ok()) {
      reason = fd.message();
      continue;
    }
    local = localAddressOf(*fd);
    close(*fd);
  }
  freeaddrinfo(found);
  if (!local) return fail(reason);
  return std::move(*local);
}

void storeIp(const std::string& address) {
  Update([&](GlobalConfig& c) { c.ip = address; });
}

enum class Outcome { Found, Failed, Stopped };

// Up to kDialAttempts connections to one entry; Found with `ip` stored on the first success.
// A stop request gives up at once without another line.
Outcome resolveThrough(const common::Clock& clock, const std::string& entry, bool print,
                       std::stop_token stop, const LocalIpOptions& options) {
  for (int attempt = 0; attempt < kDialAttempts; ++attempt) {
    const common::Result<std::string> local =
        dialLocalAddress(entry, options.connectTimeout, stop);
    if (local.ok()) {
      if (print) {
        log::Println("[INFO][config][InitLocalIp] get local ip success:", *local);
      } else {
        log::INFO("[INFO][config][InitLocalIp] get local ip success:", *local);
      }
      storeIp(*local);
      return Outcome::Found;
    }
    if (stop.stop_requested()) return Outcome::Stopped;
    log::Println("[ERROR][config][InitLocalIp] get local addr failed", local.message(),
                 "dial count:", attempt);
    if (!clock.SleepFor(stop, options.pause)) {
      return Outcome::Stopped;
    }
  }
  log::Println("[ERROR][config][InitLocalIp] get local addr failed after 60s,zk=", entry);
  return Outcome::Failed;
}

}  // namespace

void InitLocalIp(const common::Clock& clock, bool print, std::stop_token stop,
                 const LocalIpOptions& options) {
  if (auto address = getSSHAddr(options.sshdConfig)) {
    storeIp(*address);
    log::INFOF("[INFO][config][InitLocalIp] Get ssh Addr:{}\n", *address);
    return;
  }
  const std::string zk = Get()->zk;
  for (std::string_view entry : common::Split(zk, ',')) {
    const Outcome outcome = resolveThrough(clock, std::string(entry), print, stop, options);
    if (outcome != Outcome::Failed) return;
  }
  log::Fatalln("[ERROR][config][InitLocalIp] get local addr failed from all zk in ZkList");
}

}  // namespace agent::config
