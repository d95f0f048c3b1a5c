#include "main/push.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>

#include "config/config.h"

namespace agent::main {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr size_t kMinBodyBytes = 32;

// Nothing answers on the port: the agent is not running, or runs without its local API, or on
// another port. The line names the two keys to look at.
std::string connectError(const beast::error_code& error, int64_t port) {
  return "error: connect to 127.0.0.1:" + std::to_string(port) + ": " + error.message() +
         " (is the agent running with http.enabled true, and is http.listen_port " +
         std::to_string(port) + " its port?)\n";
}

}  // namespace

PushResult PushBody(const std::string& body, int64_t port) {
  if (body.size() < kMinBodyBytes) return {1, "invalid input " + body + "\n"};
  if (port <= 0 || port > 65535) return {1, "error: invalid http.listen_port " + std::to_string(port) + "\n"};
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    beast::error_code connected;
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                   connected);
    if (connected) return {1, connectError(connected, port)};

    http::request<http::string_body> request{http::verb::post, "/api/update", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    http::write(socket, request);

    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    beast::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);

    if (response.result() == http::status::ok) return {0, "success\n"};
    return {1, "error: " + response.body() + "\n"};
  } catch (const std::exception& e) {
    return {1, std::string("error: ") + e.what() + "\n"};
  }
}

void Update(const std::string& body) {
  PushResult result = PushBody(body, config::Get()->http.listen_port);
  std::fwrite(result.output.data(), 1, result.output.size(), stdout);
  std::fflush(stdout);
  // No destructors: the signal thread of main keeps running until the process is gone.
  std::_Exit(result.exitStatus);
}

}  // namespace agent::main
