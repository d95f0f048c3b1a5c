// Child processes for tests: start a program with its output in files, signal it, wait for it
// with a bound, and always reap it (by its own PID) when the handle goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace agent::testlib {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the given arguments in `cwd`; standard output and error go to
  // the given files (created or truncated). Extra "NAME=value" entries are added to the
  // environment.
  ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
               const std::string& stdoutPath, const std::string& stderrPath,
               const std::vector<std::string>& extraEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal) const;
  // Waits up to `timeout` for the exit; returns the exit status (128+signal when killed).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to completion (bounded by `timeout`) and returns its status and output.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A fresh directory under /tmp, removed with its contents when the handle goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Polls `predicate` every 20 ms until it holds or `timeout` passes.
template <class Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    struct timespec pause {0, 20'000'000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

// The first line of a sanitizer report (ThreadSanitizer, AddressSanitizer, LeakSanitizer or
// UndefinedBehaviorSanitizer) in a child's standard error, or "" when there is none. Children
// that end with _exit never reach the sanitizers' exit status, so tests look at their output.
std::string SanitizerReport(const std::string& stderrText);

// A TCP port on 127.0.0.1 that was free a moment ago, picked at random below the range the
// kernel uses for outgoing connections, so that no client connection of a test takes it before
// the process it is meant for binds it.
int FreeLoopbackPort();

}  // namespace agent::testlib
