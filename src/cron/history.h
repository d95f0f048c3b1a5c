// The history tasks: keep the samplers of the rate collectors running between collections.
//
// The sampler tables below are the one place a sampler is plugged in (history.cpp, with the
// collector's header included there):
//  - EverySecondSamplers(): run in order once a second by the "history" task (CPU, disk):
//      {"UpdateCpuStat",
//       [&histories] { static_cast<void>(funcs::UpdateCpuStat(histories.cpu)); }},
//  - SamplerTasks(): each in a task of its own, named for it, that samples first and then sleeps
//    for its pause (interface, process, common-process samplers); the pauses are the functions
//    below:
//      {"sample-net",
//       [...](std::stop_token) { static_cast<void>(funcs::UpdateIfStats(histories.net, ...)); },
//       NetSamplerPause},
//  - FollowerTasks(): long-running followers (kernel log), each a named task running until its
//    stop token is stopped.
// Sampler errors are ignored here (a sampler logs what it needs to).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/task_list.h"
#include "funcs/histories.h"

namespace agent::cron {

struct Sampler {
  std::string name;  // the sampler function, e.g. "UpdateCpuStat"
  std::function<void()> run;
};

struct SamplerTask {
  std::string name;  // the task's (thread's) name, at most 15 characters, e.g. "sample-net"
  // One round; a round that waits itself (the process samplers) ends early on the task's token.
  std::function<void(std::stop_token)> run;
  std::function<std::chrono::seconds()> pause;  // read after each run
};

// The tables over `histories` (which must outlive every sampler made from them). Samples are
// stamped with clock.Now(); the disk sampler checks /proc/diskstats against `kernelRelease`.
std::vector<Sampler> EverySecondSamplers(const common::Clock& clock, funcs::Histories& histories,
                                         const std::string& kernelRelease);
std::vector<SamplerTask> SamplerTasks(const common::Clock& clock, funcs::Histories& histories);
// The followers: "klog-follow", the kernel-log follower over the current collector.klogfile,
// recording in histories.klog and in the record file of the current log.logdir.
std::vector<common::NamedTask> FollowerTasks(const common::Clock& clock,
                                             funcs::Histories& histories);

// Pauses of the sampler tasks, read from the current configuration at each call: the key, or its
// default when the key is below 1 (interval.net -> 60, interval.agent -> 10, transfer.interval ->
// 60). The configuration itself is left as it is.
std::chrono::seconds NetSamplerPause();            // interval.net
std::chrono::seconds ProcessSamplerPause();        // interval.agent
std::chrono::seconds CommonProcessSamplerPause();  // transfer.interval / 2 rounded down, >= 1 s

// The history tasks for the owner to start, in this order: "history" (the every-second samplers
// once at once and then once a second, each round 1 second on `clock` after the previous one
// ended), one task per sampler task, then the followers. Each ends when its token is stopped. The
// tasks use `clock` and `histories`, which must outlive them.
std::vector<common::NamedTask> HistoryTasks(const common::Clock& clock,
                                            funcs::Histories& histories,
                                            const std::string& kernelRelease);

// HistoryTasks with the given tables (tests).
std::vector<common::NamedTask> HistoryTasksFrom(const common::Clock& clock,
                                                std::vector<Sampler> everySecond,
                                                std::vector<SamplerTask> samplerTasks,
                                                std::vector<common::NamedTask> followers);

}  // namespace agent::cron
