// The agent's long-lived tasks: each runs on a thread of its own, named for what it does (the name
// shows in /proc/<pid>/task/*/comm and in debuggers), and ends when its stop token is stopped.
//
// The owner starts every task through one TaskList, in one visible place, and stops them with
// StopAll: the most recently started first, so that producers (started last) are quiet before the
// consumers and the connections they feed on are asked to stop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace agent::common {

// A task body (runs until its token is stopped) with the name its thread takes. Modules hand
// their tasks to the owner in this form; the owner starts them on its TaskList.
struct NamedTask {
  std::string name;
  std::function<void(std::stop_token)> body;
};

class TaskList {
 public:
  using Body = std::function<void(std::stop_token)>;

  TaskList() = default;
  TaskList(const TaskList&) = delete;
  TaskList& operator=(const TaskList&) = delete;
  // Stops every task (StopAll without a bound) and joins its thread.
  ~TaskList();

  // Starts `body` on a new thread named `name` (at most 15 characters are kept). Once StopAll
  // has begun, the task is started with its token already stopped. A body that throws does not
  // end the process: the failure is reported on standard error in one line ("[Recovery] ... task
  // <name> failed: <what>; it starts again in 1 s") and, unless its token is stopped by then, the
  // body runs again a second later. Thread-safe.
  void Start(const std::string& name, Body body);

  // Asks each task to stop, newest first, and waits for it to end before asking the next one,
  // all within `bound` in total: once the bound has passed, the remaining tasks are asked at once
  // and not waited for. True when every task ended within the bound. A task that has not ended
  // keeps its thread (the process may exit with it running; the destructor joins it).
  bool StopAll(std::chrono::milliseconds bound);

  // The names of the tasks started, in start order.
  std::vector<std::string> Names() const;

 private:
  struct Task;

  mutable std::mutex mu_;  // guards tasks_ and stopping_
  std::vector<std::shared_ptr<Task>> tasks_;
  bool stopping_ = false;
};

// Names the calling thread (at most 15 characters are kept): for threads that a library or a
// module starts outside a TaskList, such as a log writer.
void NameThisThread(const std::string& name);

// Names the calling thread `name` for the life of the object and then restores its old name.
// Threads a library starts inside the scope take the name at their birth (Linux copies the
// creator's name), so a library's own threads can be named after the work they do.
class ScopedThreadName {
 public:
  explicit ScopedThreadName(const std::string& name);
  ~ScopedThreadName();
  ScopedThreadName(const ScopedThreadName&) = delete;
  ScopedThreadName& operator=(const ScopedThreadName&) = delete;

 private:
  char old_[16] = {};
};

}  // namespace agent::common
