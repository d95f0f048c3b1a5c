// Process-wide leveled logging: the rotating file log (Glogger) and the console logger.
//
// Contract for callers (every module logs through this header):
//  - DEBUGF/INFOF/WARNF/ERRORF take a printf-style format (%s, %d, %v, %02d, %x, %.2f...) and
//    arguments. Formatting never throws: %v, or a directive that does not fit its argument,
//    writes the argument in its default text form; a missing argument leaves the format as is.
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

namespace detail {
// The printf-style `format` rewritten as a fmt replacement-field format ("%02d" -> "{:02}",
// "%s"/"%d"/"%v" -> "{}", "%%" -> "%", braces doubled).
std::string PrintfToFormat(std::string_view format);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  try {
    return fmt::sprintf(format, args...);
  } catch (const fmt::format_error&) {
  }
  try {
    return fmt::format(fmt::runtime(PrintfToFormat(format)), args...);
  } catch (const fmt::format_error&) {
  }
  return std::string(format);
}

// Appends the default text form of `value`: strings as they are, numbers in decimal, errors
// (exceptions, error codes) as their message.
template <class T>
void AppendText(std::string& out, const T& value) {
  if constexpr (std::is_base_of_v<std::exception, T>) {
    out += value.what();
  } else if constexpr (std::is_same_v<T, std::error_code>) {
    out += value.message();
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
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
void DEBUGF(std::string_view format, const Args&... args) {
  if (Enabled(Level::Debug)) Write(Level::Debug, detail::Sprintf(format, args...));
}
template <class... Args>
void INFOF(std::string_view format, const Args&... args) {
  if (Enabled(Level::Info)) Write(Level::Info, detail::Sprintf(format, args...));
}
template <class... Args>
void WARNF(std::string_view format, const Args&... args) {
  if (Enabled(Level::Warn)) Write(Level::Warn, detail::Sprintf(format, args...));
}
template <class... Args>
void ERRORF(std::string_view format, const Args&... args) {
  if (Enabled(Level::Error)) Write(Level::Error, detail::Sprintf(format, args...));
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

// Printf("format", args...) with the caller's location.
template <class... Args>
struct Printf {
  explicit Printf(std::string_view format, const Args&... args,
                  const std::source_location& where = std::source_location::current()) {
    ConsoleWrite(where, detail::Sprintf(format, args...));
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
