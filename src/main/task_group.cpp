/*
 * Keeps the agent's task threads under one mutex and forwards the process stop request to each
 * jthread's own token. stopping_ makes any task adopted after the stop be asked to stop at once.
 */
#include "main/task_group.h"

#include <pthread.h>

namespace agent::main {
namespace {

void nameThread(std::jthread& thread, const std::string& name) {
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
}

}  // namespace

TaskGroup::TaskGroup(std::stop_token processStop)
    : onStop_(std::move(processStop), [this] { stopAll(); }) {}

void TaskGroup::Start(const std::string& name, std::function<void(std::stop_token)> body) {
  std::vector<std::jthread> one;
  one.emplace_back(std::move(body));
  Adopt(name, std::move(one));
}

void TaskGroup::Adopt(const std::string& name, std::vector<std::jthread> started) {
  std::lock_guard lock(mu_);
  for (std::jthread& task : started) {
    nameThread(task, name);
    // Without this, a task added after stopAll had run would never be asked to stop.
    if (stopping_) task.request_stop();
    tasks_.push_back(std::move(task));
  }
}

void TaskGroup::stopAll() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  for (std::jthread& task : tasks_) task.request_stop();
}

}  // namespace agent::main
