// Publication of the configuration record and the other process-wide values of the module.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "config/config.h"
#include "config/store_internal.h"

namespace agent::config {
namespace {

// The current record. Readers copy the pointer under a shared lock held only for that copy;
// publication swaps it under the exclusive lock. (libstdc++ 12's std::atomic<std::shared_ptr>
// releases its internal lock with relaxed order after a load, which is a data race that
// ThreadSanitizer reports, hence the explicit lock.)
struct Current {
  std::shared_mutex mu;
  ConfigPtr record = std::make_shared<const GlobalConfig>();
};
// The process-wide values below are never destroyed: tasks may still read them while the
// process exits.
Current& current() {
  static auto* c = new Current;
  return *c;
}

void publish(ConfigPtr next) {
  auto& c = current();
  std::unique_lock lock(c.mu);
  c.record.swap(next);
  // `next` now holds the old record; it is released after the lock, outside readers' way.
  lock.unlock();
}

// Serialises writers, so that a copy-change-publish step never loses another writer's change.
std::mutex& writerMu() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Guards configFile.
std::mutex& configFileMu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::string& configFile() {
  static auto* path = new std::string;
  return *path;
}

}  // namespace

ConfigPtr Get() {
  auto& c = current();
  std::shared_lock lock(c.mu);
  return c.record;
}

void Set(GlobalConfig record) {
  auto next = std::make_shared<const GlobalConfig>(std::move(record));
  std::lock_guard lock(writerMu());
  publish(std::move(next));
}

void Update(const std::function<void(GlobalConfig&)>& change) {
  std::lock_guard lock(writerMu());
  auto copy = std::make_shared<GlobalConfig>(*Get());
  change(*copy);
  publish(std::move(copy));
}

std::string ConfigFile() {
  std::lock_guard lock(configFileMu());
  return configFile();
}

void setConfigFile(const std::string& path) {
  std::lock_guard lock(configFileMu());
  configFile() = path;
}

}  // namespace agent::config
