// Reconnect back-off of the name service: a growing random pause before each new attempt to
// get a ZooKeeper connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "zookeeper/zk_conn.h"

namespace agent::nameservice {

class SleepController {
 public:
  // Computes the next pause: reseeds the process-wide random source with the current time in
  // whole seconds, adds 1 to count, and draws the pause uniformly from [0, count - 1] seconds.
  // So the k-th pause lies in [0, k] seconds.
  void setSleepInterval();
  // setSleepInterval, then sleeps the pause. Returns false when `stop` was requested.
  bool Sleep(std::stop_token stop);

  int64_t count() const { return count_; }
  std::chrono::nanoseconds interval() const { return interval_; }

 private:
  int64_t count_ = 1;  // sleeps so far plus one
  std::chrono::nanoseconds interval_{1};
};

// Repeats "pause (SleepController), then GetZkInstance(connStr)" until a connection is had, with
// no limit on the number of attempts. Returns nullptr only when `stop` is requested.
std::shared_ptr<zookeeper::ZkConn> reConnect(std::stop_token stop, const std::string& connStr);

}  // namespace agent::nameservice
