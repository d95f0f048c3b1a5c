// The requests of one connection, read, routed and answered in turn (keep-alive), over any
// blocking stream: a PollStream on a socket in the listeners, a buffer in memory in the fuzzer.
//
// Stream: Beast's SyncReadStream and SyncWriteStream, plus
//   void SetDeadline(std::optional<std::chrono::steady_clock::time_point>);
//   bool WaitReadable(boost::beast::error_code&);  // false: stop, deadline or error
//   void Linger();  // after a final answer to a request that was not read whole
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "http/listener_limits.h"
#include "http/memory_release.h"
#include "http/request_parser.h"
#include "http/router.h"

namespace agent::http {

using WireResponse = boost::beast::http::response<boost::beast::http::string_body>;

// A request at least this large leaves free memory behind (its body, its decoded tree) that the
// allocator keeps unless asked to give it back.
inline constexpr size_t kLargeBody = size_t{1} << 20;
// How long after the answer to a large request on a closing connection its memory is looked at
// again.
inline constexpr std::chrono::seconds kLateRelease{1};

// The final answer to a request that cannot be read, or nullopt when the connection just ends
// (the peer left, the time passed, or the listener stops).
std::optional<boost::beast::http::status> RefusalOf(const boost::beast::error_code& ec);
// The answer to such a request: "<code> <reason>" as text, "Connection: close".
WireResponse RefusalAnswer(boost::beast::http::status status);
// The parsed request as the routes see it; the parser's body is moved out.
Request ToRequest(RequestParser& parser, std::stop_token stop);
// A route's answer on the wire, with a Date header of `now`.
WireResponse ToWire(Response&& response, unsigned version, bool keepAlive, std::time_t now);

// Serves requests on `stream` until the peer leaves, a request asks to close, one cannot be read,
// or `stop`; answers carry `clock`'s date. Exceptions of the parser, the routes or the stream are the caller's to catch.
template <class Stream>
void ServeRequests(Stream& stream, const Router& router, const Limits& limits,
                   const common::Clock& clock, std::stop_token stop) {
  namespace beast = boost::beast;
  namespace bhttp = boost::beast::http;
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    if (!first && limits.idleTimeout.count() > 0 && buffer.size() == 0) {
      stream.SetDeadline(std::chrono::steady_clock::now() + limits.idleTimeout);
      beast::error_code idle;
      if (!stream.WaitReadable(idle)) return;  // idle too long, or the listener stops
      stream.SetDeadline(std::nullopt);
    }
    if (limits.requestTimeout.count() > 0) {
      stream.SetDeadline(std::chrono::steady_clock::now() + limits.requestTimeout);
    }
    RequestParser parser;
    parser.header_limit(limits.headerLimit);
    // No limit is the largest one: this Beast compares a length with an empty limit as larger.
    parser.body_limit(limits.bodyLimit.value_or(std::numeric_limits<uint64_t>::max()));
    beast::error_code ec;
    bhttp::read_header(stream, buffer, parser, ec);
    if (!ec && parser.ExpectsContinue()) {
      bhttp::response<bhttp::empty_body> proceed{bhttp::status::continue_, 11};
      bhttp::write(stream, proceed, ec);
    }
    if (!ec) bhttp::read(stream, buffer, parser, ec);
    std::optional<std::string> bodyError;
    if (ec == bhttp::error::partial_message && parser.is_header_done()) {
      // The peer ended its side inside the body: the route answers what it does with a body
      // that cannot be read, and the connection closes after the answer.
      bodyError = "unexpected EOF";
    } else if (const auto refusal = RefusalOf(ec)) {
      WireResponse answer = RefusalAnswer(*refusal);
      beast::error_code ignored;
      bhttp::write(stream, answer, ignored);
      stream.Linger();
      return;
    } else if (ec) {
      return;  // the peer left, the time passed, or the listener stops
    }
    const bool keepAlive = !bodyError && parser.keep_alive();
    const unsigned version = parser.Version();
    const size_t received = parser.Body().size();
    Request request = ToRequest(parser, stop);
    request.bodyError = std::move(bodyError);
    request.adminAllowed = limits.adminRoutes;
    WireResponse answer = ToWire(router.Serve(request), version, keepAlive,
                                 std::chrono::system_clock::to_time_t(clock.Now()));
    request = Request{};  // the body's memory goes before the answer is written
    bhttp::write(stream, answer, ec);
    answer = WireResponse{};
    const bool large = received >= kLargeBody || buffer.capacity() >= kLargeBody;
    if (large) {
      buffer.shrink_to_fit();
      ReleaseFreeMemory();
    }
    if (ec || !keepAlive) {
      // What the transfer client frees once its call winds down goes back a moment later.
      if (large && clock.SleepFor(stop, kLateRelease)) ReleaseFreeMemory();
      return;
    }
  }
}

}  // namespace agent::http
