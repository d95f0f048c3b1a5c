// A small HTTP/1.1 client for tests: one request to 127.0.0.1 on a fresh connection, the whole
// answer read back. Never dials anything but loopback.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace agent::testlib {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Sends `method` `target` (path and query) with `body` to 127.0.0.1:`port` and reads the answer.
// nullopt when the connection fails or no complete answer arrives within `timeout`.
std::optional<HttpAnswer> HttpCall(int port, const std::string& method, const std::string& target,
                                   const std::string& body = "",
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

inline std::optional<HttpAnswer> HttpGet(
    int port, const std::string& target,
    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return HttpCall(port, "GET", target, "", timeout);
}

}  // namespace agent::testlib
