#include "cron/history.h"

#include <thread>

#include "common/task.h"
#include "config/config.h"

// Sampler headers (one line per sampler family).
#include "funcs/cpu.h"
#include "funcs/diskio.h"
#include "funcs/net.h"

namespace agent::cron {
namespace {

// The value of the key `select` picks, after writing `fallback` back into the configuration when
// it is below 1.
template <class Select>
int64_t keyOrWriteBack(Select select, int64_t fallback) {
  int64_t value = select(*config::Get());
  if (value >= 1) return value;
  config::Update([&](config::GlobalConfig& c) {
    if (select(c) < 1) select(c) = fallback;
  });
  return select(*config::Get());
}

}  // namespace

std::vector<Sampler> EverySecondSamplers() {
  return {
      {"UpdateCpuStat", [] { funcs::UpdateCpuStat(); }},
      {"UpdateDiskStats", [] { funcs::UpdateDiskStats(); }},
  };
}

std::vector<SamplerTask> SamplerTasks() {
  return {
      {"UpdateIfStats", [] { funcs::UpdateIfStats(); }, NetSamplerPause},
  };
}

std::vector<FollowerTask> FollowerTasks() {
  return {
  };
}

std::chrono::seconds NetSamplerPause() {
  return std::chrono::seconds(keyOrWriteBack(
      [](auto& c) -> auto& { return c.interval.net; }, 60));
}

std::chrono::seconds ProcessSamplerPause() {
  return std::chrono::seconds(keyOrWriteBack(
      [](auto& c) -> auto& { return c.interval.agent; }, 10));
}

std::chrono::seconds CommonProcessSamplerPause() {
  return std::chrono::seconds(keyOrWriteBack(
      [](auto& c) -> auto& { return c.transfer.interval; }, 60) / 2);
}

void InitDataHistory(std::stop_token token) {
  runHistory(token, EverySecondSamplers(), SamplerTasks(), FollowerTasks());
}

void runHistory(std::stop_token token, const std::vector<Sampler>& everySecond,
                std::vector<SamplerTask> samplerTasks, std::vector<FollowerTask> followers) {
  std::vector<std::jthread> tasks;
  for (SamplerTask& t : samplerTasks) {
    tasks.emplace_back([token, t = std::move(t)] {
      do {
        t.run();
      } while (common::SleepFor(token, t.pause()));
    });
  }
  for (FollowerTask& f : followers) {
    tasks.emplace_back([token, f = std::move(f)] { f(token); });
  }
  do {
    for (const Sampler& s : everySecond) s.run();
  } while (common::SleepFor(token, std::chrono::seconds(1)));
}

}  // namespace agent::cron
