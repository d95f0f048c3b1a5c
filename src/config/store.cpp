// Publication of the configuration record and the other process-wide values of the module.
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "config/config.h"
#include "config/store_internal.h"

namespace agent::config {
namespace {

// The current record. Readers load it without a lock; every writer publishes under writerMu so
// that a copy-change-publish step never loses another writer's change.
std::atomic<ConfigPtr>& current() {
  static std::atomic<ConfigPtr> record{std::make_shared<const GlobalConfig>()};
  return record;
}

std::mutex& writerMu() {
  static std::mutex mu;
  return mu;
}

// Guards configFile.
std::mutex& configFileMu() {
  static std::mutex mu;
  return mu;
}
std::string& configFile() {
  static std::string path;
  return path;
}

// Kernel-log rules: the list and its filled flag, guarded by one reader-writer lock.
struct KlogRules {
  std::shared_mutex mu;
  std::vector<KlogConf> rules;
  bool inited = false;
};
KlogRules& klogRules() {
  static KlogRules rules;
  return rules;
}

}  // namespace

ConfigPtr Get() { return current().load(std::memory_order_acquire); }

void Set(GlobalConfig record) {
  auto next = std::make_shared<const GlobalConfig>(std::move(record));
  std::lock_guard lock(writerMu());
  current().store(std::move(next), std::memory_order_release);
}

void Update(const std::function<void(GlobalConfig&)>& change) {
  std::lock_guard lock(writerMu());
  auto copy = std::make_shared<GlobalConfig>(*current().load(std::memory_order_acquire));
  change(*copy);
  current().store(std::move(copy), std::memory_order_release);
}

std::string ConfigFile() {
  std::lock_guard lock(configFileMu());
  return configFile();
}

void setConfigFile(const std::string& path) {
  std::lock_guard lock(configFileMu());
  configFile() = path;
}

std::vector<KlogConf> KlogConfPointer() {
  auto& k = klogRules();
  std::shared_lock lock(k.mu);
  return k.rules;
}

void SetKlogConfPointer(std::vector<KlogConf> rules) {
  auto& k = klogRules();
  std::unique_lock lock(k.mu);
  k.rules = std::move(rules);
  k.inited = true;
}

bool KlogConfInited() {
  auto& k = klogRules();
  std::shared_lock lock(k.mu);
  return k.inited;
}

}  // namespace agent::config
