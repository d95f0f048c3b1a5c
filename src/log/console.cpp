// The console logger: one line per call on standard error.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "common/local_time.h"
#include "log/log.h"
#include "log/log_file.h"

namespace agent::log {
namespace {

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ConsoleLine(std::chrono::system_clock::time_point when,
                        const std::source_location& where, std::string_view message) {
  // Local time to the second, then the file's base name without its directory, then the line.
  std::string line =
      fmt::format("{} {}:{}: {}", common::FormatLocalTime(when, "%Y/%m/%d %H:%M:%S"),
                  BaseName(where.file_name()), where.line(), message);
  // line is never empty here because the time prefix always has text, so back() is defined.
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void ConsoleWrite(const std::source_location& where, std::string_view message) {
  static std::mutex mu;  // keeps lines of concurrent callers whole
  // Formats before taking the lock so the mutex covers only the write.
  const std::string line = ConsoleLine(std::chrono::system_clock::now(), where, message);
  std::lock_guard lock(mu);
  WriteAll(STDERR_FILENO, line);
}

void ExitAfterFatal() {
  FlushFor(std::chrono::seconds(2));
  std::fflush(nullptr);
  // _exit skips destructors and atexit handlers, which is why stdio buffers are flushed just
  // above.
  _exit(1);
}

}  // namespace agent::log
