// A connected socket as a blocking stream for Beast's synchronous read and write algorithms
// (the SyncReadStream and SyncWriteStream concepts), with two things plain blocking sockets lack:
// a deadline, and a stop descriptor that ends every wait as soon as it becomes readable.
//
// One connection thread owns the stream; it closes the socket when destroyed.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace agent::http {

class PollStream {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // Takes ownership of the socket `fd`; `stopFd` belongs to the listener and outlives the stream.
  PollStream(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}
  ~PollStream();
  PollStream(const PollStream&) = delete;
  PollStream& operator=(const PollStream&) = delete;

  // Reads and writes after `deadline` fail with timed_out; nullopt waits without end.
  void SetDeadline(Deadline deadline) { deadline_ = deadline; }

  // Waits until the peer sends something (or ends the connection); false with ec set on stop,
  // deadline or error.
  bool WaitReadable(boost::beast::error_code& ec);

  // After a final answer to a request that was not read whole: ends the sending side and reads
  // what the peer still sends, briefly (kLinger, kLingerBytes), so that closing does not reset
  // the connection and destroy the answer before the peer has read it.
  void Linger();

  // Errors: boost::asio::error::eof at the peer's end of stream, timed_out past the deadline,
  // operation_aborted once the stop descriptor is readable (a write in progress then gets
  // kStopGrace to finish its answer), or the socket's own error.
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& ec) {
    const boost::asio::mutable_buffer first = firstNonEmpty(buffers);
    return readSome(first.data(), first.size(), ec);
  }
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    boost::beast::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::beast::system_error(ec);
    return n;
  }

  // Gathers up to kMaxGather buffers into one send, so that a head and its body leave together.
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, boost::beast::error_code& ec) {
    iovec parts[kMaxGather];
    size_t count = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < kMaxGather; ++it) {
      const boost::asio::const_buffer b(*it);
      if (b.size() == 0) continue;
      parts[count++] = iovec{const_cast<void*>(b.data()), b.size()};
    }
    return writeSome(parts, count, ec);
  }
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers) {
    boost::beast::error_code ec;
    const size_t n = write_some(buffers, ec);
    if (ec) throw boost::beast::system_error(ec);
    return n;
  }

 private:
  template <class Buffers>
  static auto firstNonEmpty(const Buffers& buffers) {
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    using Buffer = std::decay_t<decltype(*it)>;
    for (; it != end; ++it) {
      if (Buffer(*it).size() > 0) return Buffer(*it);
    }
    return Buffer();
  }

  // Waits until the socket is ready for `events` (POLLIN or POLLOUT); false with ec set on
  // stop, deadline or error.
  bool wait(short events, boost::beast::error_code& ec);
  size_t readSome(void* data, size_t size, boost::beast::error_code& ec);
  size_t writeSome(iovec* parts, size_t count, boost::beast::error_code& ec);

  static constexpr size_t kMaxGather = 16;
  static constexpr std::chrono::milliseconds kStopGrace{1000};
  static constexpr std::chrono::milliseconds kLinger{500};
  static constexpr size_t kLingerBytes = 4u << 20;

  int fd_;
  int stopFd_;
  Deadline deadline_;
  bool stopped_ = false;  // the stop descriptor was seen readable
  Deadline stopGrace_;
};

}  // namespace agent::http
