/*
 * Runs the local API's accept loop and its per-connection threads. Listen binds a numeric address
 * and records the port actually bound. Serve then repeats a cycle: join finished threads, wait for
 * a free slot, poll the listening socket together with the eventfd stop descriptor, accept, and
 * start a thread. Connections sit in a list guarded by mu_; each thread marks itself done and
 * notifies slotFree_. On stop, the eventfd that every PollStream also polls is written, and all
 * threads are joined before Serve returns.
 */
#include "http/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/errno_text.h"
#include "common/quote_prefix.h"
#include "common/task_list.h"
#include "http/connection.h"
#include "http/peer_address.h"
#include "http/poll_stream.h"
#include "log/log.h"

namespace agent::http {
namespace {

// Accept failures that pass by themselves (too many descriptors, no memory, a peer gone).
bool passingAcceptError(int err) {
  // These errors are waited out with a growing pause in Serve; any other accept error ends Serve
  // with a failure.
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == EPROTO ||
         err == EPERM;
}

}  // namespace

// The defaults: 1 GiB of headers, no body limit, no time-outs, no connection cap, admin routes
// allowed.
Limits LoopbackLimits() { return Limits{}; }

Limits OwnAddressLimits(bool remoteAdmin) {
  Limits limits;
  limits.adminRoutes = remoteAdmin;
  // That is 1 MiB of headers, 64 MiB of body, two minutes per request and 256 connections at once;
  // idleTimeout stays zero.
  limits.headerLimit = 1u << 20;
  limits.bodyLimit = uint64_t{64} << 20;
  limits.requestTimeout = std::chrono::seconds(120);
  limits.maxConnections = 256;
  return limits;
}

struct Listener::Connection {
  std::thread thread;
  bool done = false;  // guarded by Listener::mu_
};

Listener::Listener(const Router& router, Limits limits, const common::Clock& clock)
    : router_(router), limits_(limits), clock_(clock) {
  // If eventfd fails, stopFd_ stays -1: Listen reports the failure and stopAndJoinAll skips the
  // write.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Listener::~Listener() {
  // Threads are joined before the descriptors close, because each connection's PollStream polls
  // stopFd_.
  stopAndJoinAll();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

common::Status Listener::Listen(const std::string& host, uint16_t port) {
  address_ = host + ":" + std::to_string(port);
  const std::string prefix = "listen tcp " + address_ + ": ";
  if (stopFd_ < 0) return common::Failure(prefix + "eventfd: " + common::ErrnoText(errno));
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // IPv4 text is tried first, then IPv6; a name such as "localhost" parses as neither and fails as
  // an invalid address.
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    return common::Failure(prefix + "invalid address");
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return common::Failure(prefix + "socket: " + common::ErrnoText(errno));
  // SO_REUSEADDR lets a restarted agent bind the port while earlier connections linger in
  // TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    const int err = errno;
    ::close(fd);
    return common::Failure(prefix + "bind: " + common::ErrnoText(err));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return common::Failure(prefix + "listen: " + common::ErrnoText(err));
  }
  // Reading back the bound address is what makes port 0 work: Port() then returns the port the
  // kernel chose.
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  // listenFd_ is set only on success; every failure path has already closed its own socket.
  listenFd_ = fd;
  return common::Status{};
}

common::Status Listener::Serve(std::stop_token stop) {
  // Stopping the token writes the eventfd, which wakes the poll below and every connection's
  // waits. If the token is already stopped, the callback runs at once, in this constructor.
  std::stop_callback wake(stop, [this] {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  });
  common::Status result;
  // The pause doubles from 5 ms with each consecutive passing failure, capped at 1 s (5, 10, 20,
  // …, 640, 1000), and is reset after a successful accept.
  std::chrono::milliseconds backoff{0};
  while (!stop.stop_requested()) {
    reapFinished();
    // A false result means the stop arrived while all slots were taken.
    if (!waitForSlot(stop)) break;
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      result = common::Failure("accept tcp " + address_ + ": poll: " + common::ErrnoText(errno));
      break;
    }
    // A stop outranks a pending connection, which is left in the backlog.
    if (fds[1].revents != 0) break;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) continue;
      if (passingAcceptError(err)) {
        backoff = std::min<std::chrono::milliseconds>(
            std::max<std::chrono::milliseconds>(std::chrono::milliseconds(5), backoff * 2),
            std::chrono::seconds(1));
        log::ERRORF("[http][Serve] accept on {} failed: {}; retrying in {} ms", address_,
                    common::ErrnoText(err), backoff.count());
        clock_.SleepFor(stop, backoff);
        continue;
      }
      result = common::Failure("accept tcp " + address_ + ": " + common::ErrnoText(err));
      break;
    }
    backoff = std::chrono::milliseconds(0);
    const int one = 1;  // answers are written whole: nothing to gain from delaying small sends
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    startConnection(fd, stop);
  }
  // Both a stop and a fatal accept error reach this point, so either way every connection ends
  // before Serve returns.
  stopAndJoinAll();
  return result;
}

bool Listener::waitForSlot(std::stop_token stop) {
  if (limits_.maxConnections == 0) return true;
  std::unique_lock lock(mu_);
  // The stop-aware wait returns the predicate's value, so false means stopped with no slot free.
  // Example: with a cap of 256 and 256 threads running, it sleeps until one of them sets done and
  // notifies.
  return slotFree_.wait(lock, stop, [this] {
    size_t active = 0;
    // Entries already done but not yet reaped do not count as active.
    for (const auto& c : connections_) active += c->done ? 0 : 1;
    return active < limits_.maxConnections;
  });
}

void Listener::startConnection(int fd, std::stop_token stop) {
  std::lock_guard lock(mu_);
  // The entry is added under mu_, so a thread that finishes at once still blocks on mu_ before
  // setting done, and done is always set on an entry already in the list.
  connections_.push_back(std::make_unique<Connection>());
  Connection* connection = connections_.back().get();
  try {
    // The raw pointer stays valid because entries only move between lists by splice or swap and
    // are destroyed only after their thread is joined.
    connection->thread = std::thread([this, connection, fd, stop] {
      common::NameThisThread("http-conn");
      serveConnection(fd, stop);
      {
        std::lock_guard done(mu_);
        connection->done = true;
      }
      slotFree_.notify_all();
    });
  } catch (const std::system_error& e) {
    // No thread for it: the peer sees the connection closed at once.
    ::close(fd);
    // The entry is the last one pushed under this same lock, so pop_back removes exactly it.
    connections_.pop_back();
    log::ERRORF("[http][Serve] no thread for a connection on {}: {}", address_, e.what());
  }
}

void Listener::reapFinished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        // The post-increment steps the iterator past the node before splice moves that node to the
        // other list.
        finished.splice(finished.end(), connections_, it++);
      } else {
        ++it;
      }
    }
  }
  // Joining happens outside mu_, so threads still running can take the lock to mark themselves
  // done.
  for (auto& c : finished) c->thread.join();
}

void Listener::stopAndJoinAll() {
  // Writing again is harmless, since everything only polls the eventfd for readability. It lets
  // the destructor end connections even when Serve never saw a stop.
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  }
  std::list<std::unique_ptr<Connection>> all;
  {
    std::lock_guard lock(mu_);
    // The swap empties connections_, so a second call (Serve, then the destructor) has nothing to
    // join.
    all.swap(connections_);
  }
  for (auto& c : all) c->thread.join();
}

void Listener::serveConnection(int fd, std::stop_token stop) {
  // The stream closes fd when this function returns, so the catch blocks can still ask PeerAddress
  // about the socket.
  PollStream stream(fd, stopFd_);
  try {
    ServeRequests(stream, router_, limits_, clock_, stop);
  } catch (const std::exception& e) {
    // Whatever a read, a parse, a route or a write throws ends this connection only.
    log::ERRORF("[http][Serve] connection from {} on {} ended: {}", PeerAddress(fd), address_,
                common::QuotePrefix(e.what()));
  } catch (...) {
    log::ERRORF("[http][Serve] connection from {} on {} ended: unknown exception",
                PeerAddress(fd), address_);
  }
}

}  // namespace agent::http
