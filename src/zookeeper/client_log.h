// The ZooKeeper client library's own log lines, redirected into the agent's log.
//
// With no server reachable the client logs a failed connect every few tens of milliseconds, so
// lines are rate-limited: at most kClientLogBurst lines per kClientLogWindow; the number of lines
// dropped is written with the next line let through.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace agent::zookeeper {

inline constexpr int kClientLogBurst = 10;
inline constexpr std::chrono::seconds kClientLogWindow{10};

// Counts lines in fixed windows. Thread-safe; time is passed in.
class LineLimiter {
 public:
  LineLimiter(int burst, std::chrono::steady_clock::duration window)
      : burst_(burst), window_(window) {}
  // True when a line at `now` may be written; `dropped` then receives the number of lines
  // refused since the last line let through.
  bool Allow(std::chrono::steady_clock::time_point now, int64_t& dropped);
  // Starts afresh: a new window on the next line, nothing counted as dropped.
  void Reset();

 private:
  const int burst_;
  const std::chrono::steady_clock::duration window_;
  std::mutex mu_;  // guards the fields below
  std::chrono::steady_clock::time_point windowStart_{};
  int inWindow_ = 0;
  int64_t dropped_ = 0;
};

// The limiter of ClientLogLine (process-wide).
LineLimiter& ClientLogLimiter();

// Sets the client library's log level (once per process). Called before the first handle.
void InitClientLog();

// The log callback given to every client handle: writes `message` to the agent's log at the
// level the client gave it, with the tag "[zookeeper][client]".
void ClientLogLine(const char* message);

// The part of a client log line from its level word on ("ZOO_ERROR@..."), and its level.
struct ClientLine {
  std::string text;
  int level;  // agent::log::Level as int
};
ClientLine ParseClientLine(const std::string& message);

}  // namespace agent::zookeeper
