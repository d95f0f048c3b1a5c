#include "http/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/task_list.h"
#include "http/poll_stream.h"
#include "http/target.h"
#include "log/log.h"

namespace agent::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using WireRequest = bhttp::request<bhttp::string_body>;
using WireResponse = bhttp::response<bhttp::string_body>;

std::string errnoText(int err) { return std::strerror(err); }

// Accept failures that pass by themselves (too many descriptors, no memory, a peer gone).
bool passingAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == EPROTO ||
         err == EPERM;
}

std::string httpDate(std::time_t now) {
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

// A final answer to a request that could not be read (the connection closes after it).
void answerUnreadable(PollStream& stream, bhttp::status status) {
  WireResponse res{status, 11};
  res.set(bhttp::field::content_type, kTextType);
  res.set(bhttp::field::connection, "close");
  res.body() = std::to_string(static_cast<int>(status)) + " " +
               std::string(bhttp::obsolete_reason(status));
  res.prepare_payload();
  beast::error_code ignored;
  bhttp::write(stream, res, ignored);
  stream.Linger();
}

Request toRequest(WireRequest& wire, std::stop_token stop) {
  Target target = ParseTarget(std::string_view(wire.target().data(), wire.target().size()));
  Request request;
  request.method = std::string(wire.method_string());
  request.path = std::move(target.path);
  request.query = std::move(target.query);
  request.body = std::move(wire.body());
  request.stop = std::move(stop);
  return request;
}

WireResponse toWire(Response&& response, unsigned version, bool keepAlive) {
  WireResponse res{static_cast<bhttp::status>(response.status), version};
  res.set(bhttp::field::date, httpDate(std::time(nullptr)));
  if (!response.contentType.empty()) res.set(bhttp::field::content_type, response.contentType);
  if (!response.location.empty()) res.set(bhttp::field::location, response.location);
  res.body() = std::move(response.body);
  res.keep_alive(keepAlive);
  res.prepare_payload();
  return res;
}

}  // namespace

Limits LoopbackLimits() { return Limits{}; }

Limits OwnAddressLimits() {
  Limits limits;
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

Listener::Listener(const Router& router, Limits limits) : router_(router), limits_(limits) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Listener::~Listener() {
  stopAndJoinAll();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

common::Status Listener::Listen(const std::string& host, uint16_t port) {
  address_ = host + ":" + std::to_string(port);
  const std::string prefix = "listen tcp " + address_ + ": ";
  if (stopFd_ < 0) return common::Failure(prefix + "eventfd: " + errnoText(errno));
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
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
  if (fd < 0) return common::Failure(prefix + "socket: " + errnoText(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    const int err = errno;
    ::close(fd);
    return common::Failure(prefix + "bind: " + errnoText(err));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return common::Failure(prefix + "listen: " + errnoText(err));
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  listenFd_ = fd;
  return common::Status{};
}

common::Status Listener::Serve(std::stop_token stop) {
  std::stop_callback wake(stop, [this] {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  });
  common::Status result;
  std::chrono::milliseconds backoff{0};
  while (!stop.stop_requested()) {
    reapFinished();
    if (!waitForSlot(stop)) break;
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      result = common::Failure("accept tcp " + address_ + ": poll: " + errnoText(errno));
      break;
    }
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
                    errnoText(err), backoff.count());
        common::RealClock().SleepFor(stop, backoff);
        continue;
      }
      result = common::Failure("accept tcp " + address_ + ": " + errnoText(err));
      break;
    }
    backoff = std::chrono::milliseconds(0);
    const int one = 1;  // answers are written whole: nothing to gain from delaying small sends
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    startConnection(fd, stop);
  }
  stopAndJoinAll();
  return result;
}

bool Listener::waitForSlot(std::stop_token stop) {
  if (limits_.maxConnections == 0) return true;
  std::unique_lock lock(mu_);
  return slotFree_.wait(lock, stop, [this] {
    size_t active = 0;
    for (const auto& c : connections_) active += c->done ? 0 : 1;
    return active < limits_.maxConnections;
  });
}

void Listener::startConnection(int fd, std::stop_token stop) {
  std::lock_guard lock(mu_);
  connections_.push_back(std::make_unique<Connection>());
  Connection* connection = connections_.back().get();
  try {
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
        finished.splice(finished.end(), connections_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c->thread.join();
}

void Listener::stopAndJoinAll() {
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  }
  std::list<std::unique_ptr<Connection>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(connections_);
  }
  for (auto& c : all) c->thread.join();
}

void Listener::serveConnection(int fd, std::stop_token stop) {
  PollStream stream(fd, stopFd_);
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    if (!first && limits_.idleTimeout.count() > 0 && buffer.size() == 0) {
      stream.SetDeadline(std::chrono::steady_clock::now() + limits_.idleTimeout);
      beast::error_code idle;
      if (!stream.WaitReadable(idle)) return;  // idle too long, or the listener stops
      stream.SetDeadline(std::nullopt);
    }
    if (limits_.requestTimeout.count() > 0) {
      stream.SetDeadline(std::chrono::steady_clock::now() + limits_.requestTimeout);
    }
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(limits_.headerLimit);
    // No limit is the largest one: this Beast compares a length with an empty limit as larger.
    parser.body_limit(limits_.bodyLimit.value_or(std::numeric_limits<uint64_t>::max()));
    beast::error_code ec;
    bhttp::read_header(stream, buffer, parser, ec);
    if (!ec && parser.get()[bhttp::field::expect] == "100-continue") {
      bhttp::response<bhttp::empty_body> proceed{bhttp::status::continue_, 11};
      bhttp::write(stream, proceed, ec);
    }
    if (!ec) bhttp::read(stream, buffer, parser, ec);
    if (ec == bhttp::error::header_limit) {
      answerUnreadable(stream, bhttp::status::request_header_fields_too_large);
      return;
    }
    if (ec == bhttp::error::body_limit) {
      answerUnreadable(stream, bhttp::status::payload_too_large);
      return;
    }
    if (ec.category() == make_error_code(bhttp::error::end_of_stream).category() && ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message) {
      answerUnreadable(stream, bhttp::status::bad_request);
      return;
    }
    if (ec) return;  // the peer left, the time passed, or the listener stops
    WireRequest wire = parser.release();
    const bool keepAlive = wire.keep_alive();
    const unsigned version = wire.version();
    WireResponse res = toWire(router_.Serve(toRequest(wire, stop)), version, keepAlive);
    bhttp::write(stream, res, ec);
    if (ec || !keepAlive) return;
  }
}

}  // namespace agent::http
