#include "common/task_list.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <latch>
#include <memory>

#include "common/local_time.h"
#include "common/quote_prefix.h"

namespace agent::common {

struct TaskList::Task {
  std::string name;
  std::mutex mu;  // guards ended
  std::condition_variable cv;
  bool ended = false;
  std::jthread thread;  // last: started once the members above exist

  // Waits until the body returned or `deadline` passed; true when it returned.
  bool WaitEnded(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu);
    return cv.wait_until(lock, deadline, [this] { return ended; });
  }
};

void NameThisThread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

ScopedThreadName::ScopedThreadName(const std::string& name) {
  pthread_getname_np(pthread_self(), old_, sizeof old_);
  NameThisThread(name);
}

ScopedThreadName::~ScopedThreadName() { pthread_setname_np(pthread_self(), old_); }

namespace {

constexpr auto kRestartPause = std::chrono::seconds(1);

// One line on standard error (the journal under the service manager), written at once so that
// reports of several threads do not interleave.
void reportFailure(const std::string& name, const char* what) {
  const std::string line = "[Recovery] " +
                           FormatLocalTime(std::chrono::system_clock::now(), "%Y/%m/%d - %H:%M:%S") +
                           " task " + name + " failed: " + QuotePrefix(what) +
                           "; it starts again in 1 s\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Runs `body` until it returns; a throw is reported and the body runs again after a pause, unless
// `token` is stopped first.
void runGuarded(const std::string& name, const TaskList::Body& body, std::stop_token token) {
  for (;;) {
    try {
      body(token);
      return;
    } catch (const std::exception& e) {
      reportFailure(name, e.what());
    } catch (...) {
      reportFailure(name, "unknown exception");
    }
    std::mutex mu;
    std::condition_variable_any pause;
    std::unique_lock lock(mu);
    pause.wait_for(lock, token, kRestartPause, [] { return false; });
    if (token.stop_requested()) return;
  }
}

}  // namespace

TaskList::~TaskList() {
  StopAll(std::chrono::milliseconds::max());
  std::lock_guard lock(mu_);
  for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) {
    if ((*it)->thread.joinable()) (*it)->thread.join();
  }
}

void TaskList::Start(const std::string& name, Body body) {
  auto task = std::make_shared<Task>();
  task->name = name;
  std::lock_guard lock(mu_);
  // The thread holds its Task only through this raw pointer; tasks_ keeps the Task alive until
  // the TaskList is destroyed, which joins the thread first.
  Task* self = task.get();
  // The body waits for `released`, so that a task started during a stop sees its token stopped
  // from its first instruction on.
  auto released = std::make_shared<std::latch>(1);
  task->thread = std::jthread([self, released, body = std::move(body)](std::stop_token token) {
    released->wait();
    NameThisThread(self->name);
    runGuarded(self->name, body, token);
    std::lock_guard ended(self->mu);
    self->ended = true;
    self->cv.notify_all();
  });
  if (stopping_) task->thread.request_stop();
  released->count_down();
  tasks_.push_back(std::move(task));
}

bool TaskList::StopAll(std::chrono::milliseconds bound) {
  std::vector<std::shared_ptr<Task>> tasks;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    tasks = tasks_;
  }
  using Steady = std::chrono::steady_clock;
  const Steady::time_point deadline = bound == std::chrono::milliseconds::max()
                                          ? Steady::time_point::max()
                                          : Steady::now() + bound;
  bool allEnded = true;
  for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
    (*it)->thread.request_stop();
    if (allEnded && !(*it)->WaitEnded(deadline)) allEnded = false;
  }
  return allEnded;
}

std::vector<std::string> TaskList::Names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& task : tasks_) names.push_back(task->name);
  return names;
}

}  // namespace agent::common
