/*
 * Formats the start time with its fraction and appends it to fatal.log in the log directory; at
 * the end of the run, blocks until the process stop is requested and logs the signal received.
 */
#include "main/lifecycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <iostream>

#include "common/local_time.h"
#include "common/task.h"
#include "log/log.h"

namespace agent::main {

std::string FormatStartTime(const struct timespec& now) {
  // The fraction is digits after a ".", so it can sit inside the pattern as plain text.
  return common::FormatLocalTime(now.tv_sec,
                                 "%Y-%m-%d %H:%M:%S" + common::DecimalFraction(now.tv_nsec) +
                                     " %z %Z");
}

std::string FatalLogPath(const std::string& logdir) {
  if (logdir.empty()) return "fatal.log";
  return logdir + "/fatal.log";
}

void catchFatalInfo(const std::string& logdir) {
  const std::string path = FatalLogPath(logdir);
  // O_APPEND keeps the start lines of earlier runs, and O_CLOEXEC keeps the descriptor out of
  // programs the process executes.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  // An open failure goes to both the log and stdout, and the start line is skipped; the caller
  // carries on.
  if (fd < 0) {
    std::string line = fmt::format("[main] open fatal path err: open {}: {} \n", path,
                                   std::strerror(errno));
    log::INFOF("{}", line);
    std::cout << line << std::flush;
    return;
  }
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string line = fmt::format("agent start time: {}\n", FormatStartTime(now));
  // A short write is reported the same way as a failed one.
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    log::ERRORF("[main][catchFatalInfo]  write time info to fatal.log err: {}\n",
                std::strerror(errno));
  }
  ::close(fd);
}

int stop(std::stop_token token, const SignalReceiver& signals) {
  // The loop sleeps in one-hour steps and ends only when SleepFor returns false, which here is
  // once stop is requested on the token.
  while (common::SleepFor(token, std::chrono::hours(1))) {
  }
  const std::string name = SignalDescription(signals.Received());
  log::Printf("[main] stop begin.Signal: {}\n", name);
  log::INFOF("[main] stop agent.Signal: {}\n", name);
  // The signal number is read from the receiver again for the caller.
  return signals.Received();
}

}  // namespace agent::main
