// Process-wide leveled logging: the rotating file log (Glogger) and the console logger.
//
// Contract for callers (every module logs through this header):
//  - DEBUGF/INFOF/WARNF/ERRORF take a fmt format ("{}", "{:02}", "{:.2f}", "{:x}"; a literal
//    brace is doubled) and its arguments. The compiler checks the format against the argument
//    types, so a format that does not fit its arguments does not build.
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

#include <chrono>
#include <cstdint>
#include <exception>
#include <iterator>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace agent::log {

enum class Level : int { Debug = 1, Info = 2, Warn = 3, Error = 4 };

// (Re)creates the rotating logger and makes it the process-wide one. Empty or out-of-range
// arguments take the defaults: dir "log", prefix "kelvane_", suffix ".log", size 50 MB, level
// "DEBUG". Prints "Init Logger fail: <error>" and exits 255 when the file cannot be opened.
// Safe while other threads log: each of their lines is written either by the replaced logger
// (before it closes its file, which happens before InitLogger returns) or by the new one, and no
// caller waits on the replaced logger. A caller's lines keep their order across a replacement.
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

// Waits until every line queued before this call has been written to its file (tests, exit),
// at most 30 seconds.
void Flush();

// Like Flush, waiting at most `limit`; true when every line was written.
bool FlushFor(std::chrono::steady_clock::duration limit);

// A format for arguments of the types Args, checked when it is built from a literal at compile
// time. A function that hands its caller's format on to a logging call takes one of these.
template <class... Args>
using Format = fmt::format_string<const Args&...>;

namespace detail {
// Appends the default text form of `value`: strings as they are, numbers in decimal, errors
// (exceptions, error codes) as their message.
template <class T>
void AppendText(std::string& out, const T& value) {
  if constexpr (std::is_base_of_v<std::exception, T>) {
    out += value.what();
  } else if constexpr (std::is_same_v<T, std::error_code>) {
    out += value.message();
  } else {
    out += fmt::format("{}", value);
  }
}

// The operands in their default text form separated by single spaces, then a newline.
template <class... Args>
std::string JoinOperands(const Args&... args) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), AppendText(out, args), first = false), ...);
  out += '\n';
  return out;
}
}  // namespace detail

template <class... Args>
void DEBUGF(Format<Args...> format, const Args&... args) {
  if (Enabled(Level::Debug)) Write(Level::Debug, fmt::format(format, args...));
}
template <class... Args>
void INFOF(Format<Args...> format, const Args&... args) {
  if (Enabled(Level::Info)) Write(Level::Info, fmt::format(format, args...));
}
template <class... Args>
void WARNF(Format<Args...> format, const Args&... args) {
  if (Enabled(Level::Warn)) Write(Level::Warn, fmt::format(format, args...));
}
template <class... Args>
void ERRORF(Format<Args...> format, const Args&... args) {
  if (Enabled(Level::Error)) Write(Level::Error, fmt::format(format, args...));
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

// "YYYY/MM/DD HH:MM:SS file.cpp:line: message\n" in local time; the newline is added when the
// message does not end with one.
std::string ConsoleLine(std::chrono::system_clock::time_point when,
                        const std::source_location& where, std::string_view message);

// Writes ConsoleLine(now, where, message) to standard error in one write.
void ConsoleWrite(const std::source_location& where, std::string_view message);

// Printf("format", args...) with the caller's location; the format as for INFOF.
template <class... Args>
struct Printf {
  explicit Printf(Format<Args...> format, const Args&... args,
                  const std::source_location& where = std::source_location::current()) {
    ConsoleWrite(where, fmt::format(format, args...));
  }
};
template <class... Args>
Printf(Format<Args...>, const Args&...) -> Printf<Args...>;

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

// Writes the lines already queued for the rotating log (at most 2 seconds) and ends the process
// with status 1 at once (no destructors run while other tasks are still working).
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
