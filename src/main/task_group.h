// The agent's long-running tasks, owned by main and stopped together by the process stop source.
#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace agent::main {

// Holds the tasks started by the start sequence. When stop is requested on the source of the
// token given at construction, every task held (and every task added later) is asked to stop
// through its own std::jthread token. Thread-safe; the stop request may come from any thread.
// Destruction asks each task to stop and joins it; the agent itself ends with std::_Exit instead.
class TaskGroup {
 public:
  explicit TaskGroup(std::stop_token processStop);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `body` as a task whose thread is named `name` (at most 15 characters are kept).
  void Start(const std::string& name, std::function<void(std::stop_token)> body);

  // Takes over tasks started elsewhere and names their threads `name`.
  void Adopt(const std::string& name, std::vector<std::jthread> started);

 private:
  void stopAll();

  std::mutex mu_;  // guards tasks_ and stopping_
  std::vector<std::jthread> tasks_;
  bool stopping_ = false;
  std::stop_callback<std::function<void()>> onStop_;  // last: reads the members above
};

}  // namespace agent::main
