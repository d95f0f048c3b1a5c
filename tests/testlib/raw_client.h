// A raw client socket to a loopback address, for what an HTTP client library would not send
// (oversized fields, truncated bodies, half-closed connections). Never dials anything but
// 127.0.0.0/8.
#pragma once

#include <chrono>
#include <string>

namespace agent::testlib {

class RawClient {
 public:
  // Connects to `host` (a 127.x.y.z address) at `port`; reads give up after `receiveTimeout`
  // without data.
  explicit RawClient(int port, const std::string& host = "127.0.0.1",
                     std::chrono::seconds receiveTimeout = std::chrono::seconds(10));
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // Sends all of `data` (or as much as the peer takes before it closes); false when it stopped
  // short.
  bool Send(const std::string& data) const;
  // Ends the sending side (the peer reads end of stream).
  void HalfClose() const;
  // Reads until the peer closes (or the receive time-out passes without data).
  std::string ReadAll() const;
  // True when data (or the peer's close) arrives within `wait`.
  bool Readable(std::chrono::milliseconds wait) const;
  // Reads until `marker` has arrived (or the peer closes).
  std::string ReadUntil(const std::string& marker) const;

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace agent::testlib
