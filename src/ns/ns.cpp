#include "ns/ns.h"

#include <pthread.h>

#include <mutex>
#include <thread>

#include "common/task.h"
#include "config/config.h"
#include "log/log.h"

namespace agent::ns {
namespace {

// The refresh task started by InitNameService.
struct RefreshTask {
  std::mutex mu;  // guards thread
  std::jthread thread;
};

RefreshTask& refreshTask() {
  static RefreshTask* task = new RefreshTask();  // never destroyed: the task runs until exit
  return *task;
}

}  // namespace

nameservice::ShortNameTable BuildShortNames() {
  config::ConfigPtr cfg = config::Get();
  nameservice::ShortNameTable table;
  table[kHeartbeatNs] = cfg->heartbeat.ns;
  table[kTransferNs] = cfg->transfer.ns;
  if (!cfg->transfer.gray.empty()) table[kTransferGray] = cfg->transfer.gray;
  return table;
}

void RefreshNames(std::stop_token stop, const nameservice::ShortNameTable& table,
                  std::chrono::steady_clock::duration interval) {
  while (common::SleepFor(stop, interval)) {
    nameservice::InitListNameService(stop, config::Get()->zk, table);
  }
}

void InitNameService(std::stop_token stop) {
  const nameservice::ShortNameTable table = BuildShortNames();
  nameservice::InitNameService(stop, config::Get()->zk, table);

  RefreshTask& task = refreshTask();
  std::lock_guard lock(task.mu);
  task.thread = std::jthread([stop, table](std::stop_token own) {
    pthread_setname_np(pthread_self(), "ns-refresh");
    // Either the caller's token or StopForTest ends the task.
    std::stop_source both;
    std::stop_callback byCaller(stop, [&both] { both.request_stop(); });
    std::stop_callback byOwner(own, [&both] { both.request_stop(); });
    RefreshNames(both.get_token(), table);
  });
}

void StopForTest() {
  std::jthread stopping;
  {
    RefreshTask& task = refreshTask();
    std::lock_guard lock(task.mu);
    stopping = std::move(task.thread);
  }
  if (stopping.joinable()) {
    stopping.request_stop();
    stopping.join();
  }
  nameservice::ResetForTest();
}

}  // namespace agent::ns
