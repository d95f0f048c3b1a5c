/*
 * Sends one HTTP/1.1 request to a loopback port with Boost.Beast and collects the status, the
 * lower-cased headers and the body. The steps run as chained asynchronous handlers on a private
 * io_context, and any failure or time-out leaves the result as nullopt.
 */
#include "testlib/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <limits>

namespace agent::testlib {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

std::optional<HttpAnswer> HttpCall(int port, const std::string& method, const std::string& target,
                                   const std::string& body, std::chrono::milliseconds timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  // The expiry is set once before connecting and never renewed, so `timeout` bounds connect, write
  // and read together. On expiry the pending step fails and its handler returns without setting
  // answer.
  stream.expires_after(timeout);
  const asio::ip::tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"),
                                         static_cast<unsigned short>(port));
  std::optional<HttpAnswer> answer;
  bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
  // string_to_verb gives unknown for a method Beast does not know, and the method text is then
  // sent as given.
  if (req.method() == bhttp::verb::unknown) req.method_string(method);
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  // Connection: close makes the server end the connection after its answer, so a body without a
  // length can still be read to end of stream.
  req.set(bhttp::field::connection, "close");
  req.body() = body;
  req.prepare_payload();
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(std::numeric_limits<uint64_t>::max());  // an empty limit misbehaves here
  // Asynchronous steps on one io_context so that the stream's expiry bounds the whole call.
  stream.async_connect(loopback, [&](beast::error_code e) {
    // Each step is started from the previous step's handler, so they run strictly in order, and an
    // error at any step just returns.
    if (e) return;
    bhttp::async_write(stream, req, [&](beast::error_code e2, size_t) {
      if (e2) return;
      bhttp::async_read(stream, buffer, parser, [&](beast::error_code e3, size_t) {
        if (e3) return;
        HttpAnswer a;
        const auto& res = parser.get();
        a.status = res.result_int();
        for (const auto& field : res) {
          std::string name(field.name_string());
          // Lower-casing lets callers look up "content-type" however the server spelled it; a
          // repeated header keeps only its last value.
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          a.headers[name] = std::string(field.value());
        }
        a.body = res.body();
        answer = std::move(a);
      });
    });
  });
  // run returns once no handler is pending. It blocks until then, so the locals captured by
  // reference outlive every handler.
  io.run();
  return answer;
}

}  // namespace agent::testlib
