// The history task: keeps the samplers of the rate collectors running between collections.
//
// The sampler tables below are the one place a sampler is plugged in (history.cpp, with the
// collector's header included there):
//  - EverySecondSamplers(): run in order once a second by the history loop itself (CPU, disk):
//      {"UpdateCpuStat", [] { funcs::UpdateCpuStat(); }},
//  - SamplerTasks(): each in a task of its own that samples first and then sleeps for its pause
//    (interface, process, common-process samplers); the pauses are the functions below:
//      {"UpdateIfStats", [] { funcs::UpdateIfStats(); }, NetSamplerPause},
//  - FollowerTasks(): long-running followers started with the history task (kernel log), each
//    running until its stop token is stopped.
// Sampler errors are ignored here (a sampler logs what it needs to).
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace agent::cron {

struct Sampler {
  std::string name;
  std::function<void()> run;
};

struct SamplerTask {
  std::string name;
  std::function<void()> run;
  std::function<std::chrono::seconds()> pause;  // read after each run
};

using FollowerTask = std::function<void(std::stop_token)>;

std::vector<Sampler> EverySecondSamplers();
std::vector<SamplerTask> SamplerTasks();
std::vector<FollowerTask> FollowerTasks();

// Pauses of the sampler tasks. Each first writes the default back into the configuration when the
// key is below 1 (interval.net -> 60, interval.agent -> 10, transfer.interval -> 60).
std::chrono::seconds NetSamplerPause();            // interval.net
std::chrono::seconds ProcessSamplerPause();        // interval.agent
std::chrono::seconds CommonProcessSamplerPause();  // transfer.interval / 2, rounded down

// The body of the history task: starts the sampler and follower tasks, then runs the
// every-second samplers once a second until `token` is stopped; returns after every task it
// started has ended.
void InitDataHistory(std::stop_token token);

// InitDataHistory with the given tables (tests).
void runHistory(std::stop_token token, const std::vector<Sampler>& everySecond,
                std::vector<SamplerTask> tasks, std::vector<FollowerTask> followers);

}  // namespace agent::cron
