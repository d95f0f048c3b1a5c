// A loopback port where nothing listens, held for as long as the handle lives.
//
// The port stays bound to a socket that never listens, so a connect to it is refused at once,
// and the kernel never hands it out as the local port of another socket. A port that was merely
// free a moment ago can be: a client retrying a closed port many times a second then, now and
// then, connects to itself (TCP simultaneous open) and reads its own request back as an answer.
#pragma once

#include <string>

namespace agent::testlib {

class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string ConnString() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace agent::testlib
