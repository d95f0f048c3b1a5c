#include "cache/startup.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "cache/refill.h"
#include "config/config.h"

namespace agent::cache {
namespace {

std::atomic<ReceiveData*>& instance() {
  static std::atomic<ReceiveData*> cache{nullptr};
  return cache;
}

}  // namespace

void InitReceiveDataCache(int64_t queuelen) {
  static std::once_flag once;
  std::call_once(once, [&] {
    // Lives until the process ends: tasks and producers may use it until then.
    instance().store(new ReceiveData(QueueCapacity(queuelen), GlobalSpool(), DefaultDelivery()));
  });
}

ReceiveData* ReceiveDataCache() { return instance().load(); }

std::function<size_t(std::vector<MetricValue>&&)> QueueSink() {
  return [](std::vector<MetricValue>&& values) -> size_t {
    ReceiveData* cache = ReceiveDataCache();
    return cache ? cache->PutAll(std::move(values)) : 0;
  };
}

void StoreMetricValue(std::stop_token token, int64_t /*queuelen: the queue's capacity*/) {
  if (ReceiveData* cache = ReceiveDataCache()) cache->RunConsumer(token);
}

void PackageDataTimer(std::stop_token token, int64_t frequency) {
  if (ReceiveData* cache = ReceiveDataCache()) cache->RunFlushTimer(token, FlushPeriod(frequency));
}

void FillPointTimmer(std::stop_token token, const std::string& dir) {
  Refill(GlobalSpool(), DefaultDelivery()).Run(token, dir);
}

void StartSendQueue(std::vector<std::jthread>& tasks) {
  const config::ConfigPtr cfg = config::Get();
  const int64_t queuelen = cfg->package.queuelen;
  const int64_t frequency = cfg->package.frequency;
  tasks.emplace_back([queuelen](std::stop_token token) { StoreMetricValue(token, queuelen); });
  tasks.emplace_back([frequency](std::stop_token token) { PackageDataTimer(token, frequency); });
}

void StartRefill(std::vector<std::jthread>& tasks) {
  const config::ConfigPtr cfg = config::Get();
  tasks.emplace_back(
      [dir = cfg->resend.datadir](std::stop_token token) { FillPointTimmer(token, dir); });
  if (!cfg->transfer.gray.empty()) {
    tasks.emplace_back(
        [dir = cfg->resend.datadirgray](std::stop_token token) { FillPointTimmer(token, dir); });
  }
}

bool SpoolPendingOnStop(std::chrono::milliseconds bound) {
  ReceiveData* cache = ReceiveDataCache();
  return cache == nullptr || cache->SpoolPendingOnStop(bound);
}

}  // namespace agent::cache
