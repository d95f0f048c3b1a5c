// Fuzzes whole requests as a peer on the network sends them: raw bytes go through the request
// parser, the routing engine and the handlers of the local API and of the bare-metal engine, on a
// stream in memory (no socket), with the own address's bounds and the routes that change the agent
// closed (as a remote peer meets them). The name table is empty and no transfer address is set,
// so every relay fails at its first step without dialing anything.
//
// The first byte picks the engine (even: local API, odd: bare metal) and the size of the reads
// the stream hands out (so that requests arrive whole, in pieces, or a byte at a time); the rest
// is the connection's bytes. Besides crashes, leaks and undefined behaviour it checks that every
// answer written starts with a status line.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "config/config.h"
#include "funcs/histories.h"
#include "grpc/pool.h"
#include "grpc/transfer.h"
#include "http/bare_metal.h"
#include "http/connection.h"
#include "http/routes.h"
#include "nameservice/name_container.h"
#include "scratch_log.h"

namespace {

using agent::http::Limits;

// The connection's bytes, read in pieces of at most `piece`; what the agent writes is kept.
class MemoryStream {
 public:
  MemoryStream(std::string_view input, size_t piece) : input_(input), piece_(piece) {}

  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
    ec = {};
    if (input_.empty()) {
      ec = boost::asio::error::eof;
      return 0;
    }
    const size_t n = boost::asio::buffer_copy(buffers, boost::asio::buffer(input_.data(),
                                                                           std::min(piece_, input_.size())));
    input_.remove_prefix(n);
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::beast::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
    ec = {};
    size_t n = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::const_buffer b(*it);
      if (written_.size() < kKept) written_.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    boost::beast::error_code ec;
    return write_some(buffers, ec);
  }

  void SetDeadline(std::optional<std::chrono::steady_clock::time_point>) {}
  bool WaitReadable(boost::beast::error_code& ec) {
    if (!input_.empty()) return true;
    ec = boost::asio::error::eof;
    return false;
  }
  void Linger() {}

  const std::string& Written() const { return written_; }

 private:
  static constexpr size_t kKept = 1 << 16;
  std::string_view input_;
  size_t piece_;
  std::string written_;
};

// The agent's long-lived objects the routes read, built once: an empty name table, idle pools.
struct Agent {
  Agent()
      : transferPool(names, agent::common::RealClock()),
        hbsPool(names, agent::common::RealClock()),
        upstream{transferPool, names, nullptr},
        local(report, agent::common::RealClock()),
        bareMetal(report, agent::common::RealClock()) {
    agent::config::Update([](agent::config::GlobalConfig& cfg) {
      cfg.ip = "127.0.0.2";
      cfg.transfer.addr.clear();
    });
    agent::http::router(local, agent::http::Sources{histories, transferPool, hbsPool, upstream, agent::common::RealClock()});
    agent::http::router4BareMetal(bareMetal, agent::http::BareMetalSources{upstream, hbsPool});
  }

  std::ostringstream report;
  agent::nameservice::NameContainer names;
  agent::funcs::Histories histories;
  agent::grpc::GrpcCache transferPool;
  agent::grpc::GrpcCache hbsPool;
  agent::grpc::Upstream upstream;
  agent::http::Router local;
  agent::http::Router bareMetal;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Agent* agent = new Agent();  // lives as long as the fuzzing process
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t pieces[] = {1, 7, 512, 1 << 20};
  MemoryStream stream(bytes, pieces[(control >> 1) & 3]);
  const agent::http::Router& engine = (control & 1) ? agent->bareMetal : agent->local;
  Limits limits = (control & 1) ? agent::http::BareMetalLimits(false)
                                : agent::http::OwnAddressLimits(false);
  limits.requestTimeout = std::chrono::seconds(0);  // no clock in a stream in memory
  limits.idleTimeout = std::chrono::seconds(0);
  std::stop_source stop;
  try {
    agent::http::ServeRequests(stream, engine, limits, agent::common::RealClock(), stop.get_token());
  } catch (const std::exception& e) {
    // The listener catches these and ends the connection; they must be rare and never crash.
  }
  const std::string& written = stream.Written();
  if (!written.empty() && written.rfind("HTTP/1.", 0) != 0) {
    std::fprintf(stderr, "answer without a status line: %.80s\n", written.c_str());
    std::abort();
  }
  agent::fuzz::DrainLog();
  return 0;
}
