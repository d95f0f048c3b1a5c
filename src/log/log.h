// Process-wide leveled logging: the rotating file log (Glogger) and the console logger.
//
// Contract for callers (every module logs through this header):
//  - DEBUGF/INFOF/WARNF/ERRORF take a printf-style format (fmt::sprintf rules: %s, %d, %v is not
//    available in C++, use %s with a string) and arguments.
//  - DEBUG/INFO/WARN/ERROR take operands, write them in their default text form separated by
//    single spaces and end the message with a newline.
//  - A call below the selected level is dropped before the line is formatted.
//  - A logging call does no file I/O: it formats the line and queues it (it waits only while
//    1000 lines are pending). A call before InitLogger creates the logger with all defaults.
//  - Lines start with tags naming module and function: INFOF("[funcs][MemMetrics] ...").
//  - Console calls (Printf/Println/Fatalln) write one line to standard error, prefixed with the
//    local date, time and "file.cpp:line: " of the caller. Fatalln exits with status 1.
#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace agent::log {

enum class Level : int { Debug = 1, Info = 2, Warn = 3, Error = 4 };

// (Re)creates the rotating logger and makes it the process-wide one. Empty or out-of-range
// arguments take the defaults: dir "log", prefix "kelvane_", suffix ".log", size 50 MB, level
// "DEBUG". Prints "Init Logger fail: <error>" and exits 255 when the file cannot be opened.
void InitLogger(const std::string& dir, const std::string& prefix, const std::string& suffix,
                int64_t sizeMB, const std::string& level);

// Selects the level: "DEBUG"/"debug", "INFO"/"info", "WARN"/"warn", "ERROR"/"error"; anything
// else selects INFO.
void SetLogLevel(const std::string& level);

// True when a line of this level would be written now.
bool Enabled(Level level);

// Queues one message at the given level (the message is written as given; a newline is added
// when it is not empty and does not already end with one).
void Write(Level level, std::string message);

// Waits until every line queued before this call has been written to its file (tests, exit).
void Flush();

namespace detail {
template <class... Args>
std::string JoinOperands(const Args&... args) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), out += fmt::format("{}", args), first = false), ...);
  out += '\n';
  return out;
}
}  // namespace detail

template <class... Args>
void DEBUGF(std::string_view format, const Args&... args) {
  if (Enabled(Level::Debug)) Write(Level::Debug, fmt::sprintf(format, args...));
}
template <class... Args>
void INFOF(std::string_view format, const Args&... args) {
  if (Enabled(Level::Info)) Write(Level::Info, fmt::sprintf(format, args...));
}
template <class... Args>
void WARNF(std::string_view format, const Args&... args) {
  if (Enabled(Level::Warn)) Write(Level::Warn, fmt::sprintf(format, args...));
}
template <class... Args>
void ERRORF(std::string_view format, const Args&... args) {
  if (Enabled(Level::Error)) Write(Level::Error, fmt::sprintf(format, args...));
}
template <class... Args>
void DEBUG(const Args&... args) {
  if (Enabled(Level::Debug)) Write(Level::Debug, detail::JoinOperands(args...));
}
template <class... Args>
void INFO(const Args&... args) {
  if (Enabled(Level::Info)) Write(Level::Info, detail::JoinOperands(args...));
}
template <class... Args>
void WARN(const Args&... args) {
  if (Enabled(Level::Warn)) Write(Level::Warn, detail::JoinOperands(args...));
}
template <class... Args>
void ERROR(const Args&... args) {
  if (Enabled(Level::Error)) Write(Level::Error, detail::JoinOperands(args...));
}

// ---- console logger (standard error) ----

// Writes "YYYY/MM/DD HH:MM:SS file.cpp:line: message\n" to standard error in one write.
void ConsoleWrite(const std::source_location& where, std::string_view message);

// Printf("format", args...) with the caller's location.
template <class... Args>
struct Printf {
  explicit Printf(std::string_view format, const Args&... args,
                  const std::source_location& where = std::source_location::current()) {
    ConsoleWrite(where, fmt::sprintf(format, args...));
  }
};
template <class... Args>
Printf(std::string_view, const Args&...) -> Printf<Args...>;

// Println(a, b, ...) joins operands with single spaces.
template <class... Args>
struct Println {
  explicit Println(const Args&... args,
                   const std::source_location& where = std::source_location::current()) {
    ConsoleWrite(where, detail::JoinOperands(args...));
  }
};
template <class... Args>
Println(const Args&...) -> Println<Args...>;

[[noreturn]] void ExitAfterFatal();

// Fatalln(a, b, ...): like Println, then the process ends with status 1.
template <class... Args>
struct Fatalln {
  [[noreturn]] explicit Fatalln(const Args&... args,
                                const std::source_location& where =
                                    std::source_location::current()) {
    ConsoleWrite(where, detail::JoinOperands(args...));
    ExitAfterFatal();
  }
};
template <class... Args>
Fatalln(const Args&...) -> Fatalln<Args...>;

}  // namespace agent::log
