/*
 * Routes ZooKeeper client log lines into the agent's log: ClientLogLine parses the level word,
 * records error lines through NoteClientError, then writes the line only when the process-wide
 * LineLimiter allows it, adding the count of lines held back.
 */
#include "zookeeper/client_log.h"

#include <zookeeper/zookeeper.h>

#include "log/log.h"
#include "zookeeper/dial_status.h"

namespace agent::zookeeper {

bool LineLimiter::Allow(std::chrono::steady_clock::time_point now, int64_t& dropped) {
  std::lock_guard lock(mu_);
  // Windows are fixed, not sliding: the first line at least window_ after windowStart_ opens a new
  // one. With burst 10, the 11th line in a window is refused.
  if (now - windowStart_ >= window_) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= burst_) {
    ++dropped_;
    return false;
  }
  ++inWindow_;
  // The dropped count is handed out once and cleared, so each refused line is reported with
  // exactly one later line.
  dropped = dropped_;
  dropped_ = 0;
  return true;
}

void LineLimiter::Reset() {
  std::lock_guard lock(mu_);
  windowStart_ = {};
  inWindow_ = 0;
  dropped_ = 0;
}

LineLimiter& ClientLogLimiter() {
  // Allocated and never deleted, so the limiter is not destroyed at static destruction.
  static LineLimiter* limiter = new LineLimiter(kClientLogBurst, kClientLogWindow);
  return *limiter;
}

void InitClientLog() {
  static std::once_flag once;
  std::call_once(once, [] { zoo_set_debug_level(ZOO_LOG_LEVEL_WARN); });
}

ClientLine ParseClientLine(const std::string& message) {
  struct LevelWord {
    const char* word;
    log::Level level;
  };
  static const LevelWord kWords[] = {{"ZOO_ERROR@", log::Level::Error},
                                     {"ZOO_WARN@", log::Level::Warn},
                                     {"ZOO_INFO@", log::Level::Info},
                                     {"ZOO_DEBUG@", log::Level::Debug}};
  // Level words are tried in array order, ERROR first; a line with none keeps its whole text at
  // Info.
  for (const LevelWord& w : kWords) {
    size_t at = message.find(w.word);
    if (at != std::string::npos) return {message.substr(at), static_cast<int>(w.level)};
  }
  return {message, static_cast<int>(log::Level::Info)};
}

void ClientLogLine(const char* message) {
  if (message == nullptr) return;
  if (ClientLine line = ParseClientLine(message); line.level == static_cast<int>(log::Level::Error)) {
    NoteClientError(line.text);  // the reason of a failed turn, whether or not the line is written
  }
  int64_t dropped = 0;
  if (!ClientLogLimiter().Allow(std::chrono::steady_clock::now(), dropped)) return;
  ClientLine line = ParseClientLine(message);
  auto level = static_cast<log::Level>(line.level);
  if (!log::Enabled(level)) return;
  std::string text = "[zookeeper][client] " + line.text;
  if (dropped > 0) text += fmt::format(" ({} client log lines dropped before this one)", dropped);
  log::Write(level, std::move(text));
}

}  // namespace agent::zookeeper
