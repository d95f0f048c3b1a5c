/*
 * Builds the sampler tables over one shared Histories and turns them into named tasks. One task
 * runs the every-second samplers as a round. Each sampler task gets its own task that repeats it
 * after its pause. The follower tasks are passed through unchanged. Pauses come from the current
 * configuration through keyOrDefault at each call, so a configuration change applies from the next
 * pause. The tables hold the clock and histories by reference.
 */
#include "cron/history.h"

#include <algorithm>

#include "config/config.h"

// Sampler headers (one line per sampler family).
#include "funcs/cpu.h"
#include "funcs/diskio.h"
#include "funcs/kernel_log.h"
#include "funcs/kernel_record.h"
#include "funcs/net.h"
#include "funcs/process_cpu.h"

namespace agent::cron {
namespace {

// The value of the key `select` picks in the current configuration, or `fallback` when it is
// below 1.
template <class Select>
int64_t keyOrDefault(Select select, int64_t fallback) {
  // Reads the configuration current at each call; for example, interval.net 0 gives the fallback
  // 60, and 30 gives 30.
  const int64_t value = select(*config::Get());
  return value >= 1 ? value : fallback;
}

// The "history" task: every sampler in order, at once and then 1 second after each round.
void runEverySecond(std::stop_token token, const common::Clock& clock,
                    const std::vector<Sampler>& samplers) {
  // The do-while runs the first round before any sleep, and a SleepFor cut short by the token ends
  // the loop.
  do {
    for (const Sampler& s : samplers) s.run();
  } while (clock.SleepFor(token, std::chrono::seconds(1)));
}

// A sampler task: samples at once and then after each pause.
void runSampler(std::stop_token token, const common::Clock& clock, const SamplerTask& task) {
  do {
    // The token goes into the round so that a sampler that waits itself can end early. pause() is
    // called after each round, so a new pause takes effect on the next sleep.
    task.run(token);
  } while (clock.SleepFor(token, task.pause()));
}

}  // namespace

std::vector<Sampler> EverySecondSamplers(const common::Clock& clock, funcs::Histories& histories,
                                         const std::string& kernelRelease) {
  return {
      {"UpdateCpuStat",
       [&histories] { static_cast<void>(funcs::UpdateCpuStat(histories.cpu)); }},
      {"UpdateDiskStats",
       [&clock, &histories, kernelRelease] {
         // kernelRelease is captured by copy, so the sampler does not depend on the caller's
         // string.
         static_cast<void>(funcs::UpdateDiskStats(histories.disk, kernelRelease, clock.Now()));
       }},
  };
}

std::vector<SamplerTask> SamplerTasks(const common::Clock& clock, funcs::Histories& histories) {
  return {
      {"sample-net",
       [&clock, &histories](std::stop_token) {
         // An unset collector.ifaceprefix is passed as an empty prefix list.
         static_cast<void>(funcs::UpdateIfStats(
             histories.net,
             config::Get()->collector.ifaceprefix.value_or(std::vector<std::string>{}),
             clock.Now()));
       },
       NetSamplerPause},
      {"sample-proc",
       [&clock, &histories](std::stop_token token) {
         funcs::UpdateProcessStat(clock, token, histories.processCpu, histories.processReads);
       },
       ProcessSamplerPause},
      {"sample-commproc",
       [&clock, &histories](std::stop_token token) {
         funcs::UpdateCommonProcessStat(clock, token, histories.processCpu, histories.watch,
                                        histories.processReads);
       },
       CommonProcessSamplerPause},
  };
}

std::vector<common::NamedTask> FollowerTasks(const common::Clock& clock,
                                             funcs::Histories& histories) {
  const config::ConfigPtr cfg = config::Get();
  // The kernel-log file and record path are fixed from the configuration when the table is built,
  // and are copied into the task.
  funcs::KernelLogFollow follow{config::KlogFile(*cfg), funcs::KernelRecordPath(cfg->log.logdir)};
  return {
      {"klog-follow",
       [&clock, &histories, follow](std::stop_token token) {
         funcs::CollectKernelLog(token, clock, histories.klog, histories.klogRules, follow);
       }},
  };
}

std::chrono::seconds NetSamplerPause() {
  return std::chrono::seconds(keyOrDefault([](const auto& c) { return c.interval.net; }, 60));
}

std::chrono::seconds ProcessSamplerPause() {
  return std::chrono::seconds(keyOrDefault([](const auto& c) { return c.interval.agent; }, 10));
}

// Never below 1 second: at transfer.interval 1 the quotient is 0, and a process listing back to
// back would keep a core busy for nothing.
std::chrono::seconds CommonProcessSamplerPause() {
  // For example, transfer.interval 60 gives 30 s, 3 gives 1 s, and 0 falls back to 60 and gives 30
  // s.
  const int64_t half = keyOrDefault([](const auto& c) { return c.transfer.interval; }, 60) / 2;
  return std::chrono::seconds(std::max<int64_t>(half, 1));
}

std::vector<common::NamedTask> HistoryTasks(const common::Clock& clock,
                                            funcs::Histories& histories,
                                            const std::string& kernelRelease) {
  return HistoryTasksFrom(clock, EverySecondSamplers(clock, histories, kernelRelease),
                          SamplerTasks(clock, histories), FollowerTasks(clock, histories));
}

std::vector<common::NamedTask> HistoryTasksFrom(const common::Clock& clock,
                                                std::vector<Sampler> everySecond,
                                                std::vector<SamplerTask> samplerTasks,
                                                std::vector<common::NamedTask> followers) {
  std::vector<common::NamedTask> tasks;
  // everySecond is moved into the lambda, so the history task owns its sampler list.
  tasks.push_back({"history", [&clock, everySecond = std::move(everySecond)](std::stop_token t) {
                     runEverySecond(t, clock, everySecond);
                   }});
  for (SamplerTask& task : samplerTasks) {
    // Each task is copied into its lambda, so samplerTasks may be destroyed after this returns.
    tasks.push_back({task.name, [&clock, task](std::stop_token t) { runSampler(t, clock, task); }});
  }
  // Followers come last, after the history task and the sampler tasks.
  for (common::NamedTask& f : followers) tasks.push_back(std::move(f));
  return tasks;
}

}  // namespace agent::cron
