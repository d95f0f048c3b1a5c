#include "main/lifecycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <iostream>

#include "common/task.h"
#include "log/log.h"

namespace agent::main {

std::string FormatStartTime(const struct timespec& now) {
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::string out = date;
  if (now.tv_nsec != 0) {
    std::string fraction = fmt::format("{:09d}", now.tv_nsec);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  char zone[32];
  std::strftime(zone, sizeof zone, " %z %Z", &local);
  return out + zone;
}

std::string FatalLogPath(const std::string& logdir) {
  if (logdir.empty()) return "fatal.log";
  return logdir + "/fatal.log";
}

void catchFatalInfo(const std::string& logdir) {
  const std::string path = FatalLogPath(logdir);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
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
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    log::ERRORF("[main][catchFatalInfo]  write time info to fatal.log err: {}\n",
                std::strerror(errno));
  }
  ::close(fd);
}

int stop(std::stop_token token, const SignalReceiver& signals) {
  while (common::SleepFor(token, std::chrono::hours(1))) {
  }
  const std::string name = SignalDescription(signals.Received());
  log::Printf("[main] stop begin.Signal: {}\n", name);
  log::INFOF("[main] stop agent.Signal: {}\n", name);
  return signals.Received();
}

}  // namespace agent::main
