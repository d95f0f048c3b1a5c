/*
 * Implements a connection's blocking reads and writes over poll; every wait goes through one
 * routine that watches the socket, the deadline and the listener's stop descriptor. Once that
 * descriptor is seen readable, the stream remembers it: reads then fail at once, while writes may
 * go on until a grace time 1 s later or the regular deadline, whichever is sooner. Sends and
 * receives use MSG_DONTWAIT, so a readiness report that proves stale just loops back to waiting.
 */
#include "http/poll_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace agent::http {
namespace {

using boost::beast::error_code;

error_code systemError(int err) { return error_code(err, boost::system::system_category()); }

}  // namespace

PollStream::~PollStream() { ::close(fd_); }

bool PollStream::wait(short events, error_code& ec) {
  const bool writing = (events & POLLOUT) != 0;
  for (;;) {
    if (stopped_ && !writing) {
      ec = boost::asio::error::operation_aborted;
      return false;
    }
    Deadline limit = deadline_;
    // The sooner limit wins: with a deadline 30 s away, the 1 s grace applies; with no deadline,
    // the grace alone applies.
    if (stopped_ && (!limit || *stopGrace_ < *limit)) limit = stopGrace_;
    int timeoutMs = -1;
    if (limit) {
      // Rounding up turns 0.4 ms left into 1 ms instead of a zero poll that returns without
      // waiting.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *limit - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ec = stopped_ ? boost::asio::error::operation_aborted : boost::asio::error::timed_out;
        return false;
      }
      // The cap keeps the value within poll's int; the loop recomputes the time left after each
      // wake.
      timeoutMs = static_cast<int>(std::min<int64_t>(left.count(), 60'000));
    }
    pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
    // After a stop only the socket is polled, because the eventfd stays readable and would wake
    // poll at once.
    const int n = ::poll(fds, stopped_ ? 1 : 2, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = systemError(errno);
      return false;
    }
    if (!stopped_ && fds[1].revents != 0) {
      // The listener stops: reads end now; an answer being written gets a short grace.
      stopped_ = true;
      stopGrace_ = std::chrono::steady_clock::now() + kStopGrace;
      continue;
    }
    // Errors and hang-ups also count as ready, so the following recv or sendmsg reports them.
    if (fds[0].revents != 0) return true;  // ready, or an error the next call reports
  }
}

bool PollStream::WaitReadable(error_code& ec) { return wait(POLLIN, ec); }

void PollStream::Linger() {
  ::shutdown(fd_, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + kLinger;
  size_t drained = 0;
  char sink[16384];
  // Draining ends after 4 MiB, 500 ms, the peer's close or an error, whichever comes first.
  while (drained < kLingerBytes) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) return;
    drained += static_cast<size_t>(n);
  }
}

size_t PollStream::readSome(void* data, size_t size, error_code& ec) {
  ec = {};
  if (size == 0) return 0;
  for (;;) {
    if (!wait(POLLIN, ec)) return 0;
    const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    ec = systemError(errno);
    return 0;
  }
}

size_t PollStream::writeSome(iovec* parts, size_t count, error_code& ec) {
  ec = {};
  if (count == 0) return 0;
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  for (;;) {
    if (!wait(POLLOUT, ec)) return 0;
    const ssize_t n = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    ec = systemError(errno);
    return 0;
  }
}

}  // namespace agent::http
