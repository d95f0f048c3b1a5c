/*
 * Builds the named tasks of the delivery path. Each lambda holds the queue or the spool by
 * reference and forwards its stop token to the matching task function. The spill task and the gray
 * refill are added only when their settings call for them.
 */
#include "cache/startup.h"

#include "cache/refill.h"

namespace agent::cache {

void StoreMetricValue(std::stop_token token, ReceiveData& queue) { queue.RunConsumer(token); }

void PackageDataTimer(std::stop_token token, ReceiveData& queue, int64_t frequency) {
  queue.RunFlushTimer(token, FlushPeriod(frequency));
}

void FillPointTimmer(std::stop_token token, Spool& spool, Delivery delivery,
                     const std::string& dir) {
  Refill(spool, std::move(delivery)).Run(token, dir);
}

std::vector<common::NamedTask> SendQueueTasks(ReceiveData& queue,
                                              const config::GlobalConfig& cfg) {
  const int64_t frequency = cfg.package.frequency;
  // `frequency` is copied into the flush lambda, so `cfg` need not outlive the tasks; only `queue`
  // is held by reference.
  std::vector<common::NamedTask> tasks{
      {"send", [&queue](std::stop_token token) { StoreMetricValue(token, queue); }},
      {"flush",
       [&queue, frequency](std::stop_token token) { PackageDataTimer(token, queue, frequency); }},
  };
  if (cfg.resend.spill_seconds > 0) {
    tasks.push_back({"spill", [&queue](std::stop_token token) { queue.RunSpill(token); }});
  }
  return tasks;
}

std::vector<common::NamedTask> RefillTasks(Spool& spool, const Delivery& delivery,
                                           const config::GlobalConfig& cfg) {
  std::vector<common::NamedTask> tasks;
  const auto refill = [&](std::string name, std::string dir) {
    // Each task gets its own copy of `delivery` and `dir`, but shares `spool` by reference.
    // `tasks` is captured by reference only while this function runs.
    tasks.push_back({std::move(name), [&spool, delivery, dir](std::stop_token token) {
                       FillPointTimmer(token, spool, delivery, dir);
                     }});
  };
  refill("refill", cfg.resend.datadir);
  if (!cfg.transfer.gray.empty()) refill("refill-gray", cfg.resend.datadirgray);
  return tasks;
}

}  // namespace agent::cache
