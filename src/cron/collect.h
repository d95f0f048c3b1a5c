// The collection tasks: one per collector group, each running its collectors on a ticker,
// stamping the values and handing them to the value sink (the send queue).
//
// The owner builds the group table (funcs::MakeMappers) and calls CollectionTasks at its place in
// the start sequence; it starts the tasks returned and keeps the clock and whatever the sink and
// the collectors refer to (the send queue, the histories) alive until they have ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/random.h"
#include "common/task_list.h"
#include "funcs/mappers.h"

namespace agent::cron {

// Where stamped values go: the send queue's producer side. It is called from the collection
// tasks (any of them, concurrently) with the values of one pass in order, and may block while the
// queue is full. It returns how many of the values it accepted (fewer once the queue has closed
// at a stop). An empty sink drops every value.
using ValueSink = std::function<size_t(std::vector<funcs::MetricValue>&&)>;

// A uniform integer in [0, n) for n >= 1 (the random start delay of a collection task).
using RandomIntn = std::function<int64_t(int64_t n)>;

// The ticker rule: ticks fall on start + k*period (k >= 1) and at most one tick is pending. A
// consumer that takes a tick at `now` gets the next one at the first grid time after `now`, so a
// pass that outlasts the period is followed at once by one pass and missed ticks are dropped.
common::Clock::MonoTime NextTick(common::Clock::MonoTime start, common::Clock::Duration period,
                                 common::Clock::MonoTime now);

// Calls one collector. A collector that throws has failed like one that returns no list. Logs
// "[cron][collect] items is nil, func name: %s" (ERROR) for no list and "[cron][collect] items
// length is 0, func name: %s" (INFO) for an empty one, with the qualified name.
funcs::CollectorResult runCollector(const funcs::Collector& c);

// Stamps values as the collection passes (and the test mode) do: Endpoint = `endpoint`,
// Timestamp = `tick` in whole Unix seconds, Frequency = `interval`.
void StampValues(std::vector<funcs::MetricValue>& values, const std::string& endpoint,
                 common::Clock::WallTime tick, int64_t interval);

// One collection pass of a group, started by the tick at wall time `tick`: calls the collectors
// in order (runCollector), updates BuiltInProcesNum and the latencies (measured on `clock`),
// stamps every value (StampValues with the current `ip`), hands them to `sink` and sets
// LastUploadTime (from `clock`). Returns the number of values.
int64_t collectPass(const common::Clock& clock, int64_t interval,
                    const std::vector<funcs::Collector>& fs, common::Clock::WallTime tick,
                    const ValueSink& sink);

// The body of one collection task: sleeps `startDelay`, then runs a pass on every tick of a
// ticker with period `interval` seconds, until `token` is stopped. Time and sleeps are `clock`'s.
void collect(std::stop_token token, const common::Clock& clock, int64_t interval,
             const std::vector<funcs::Collector>& fs, const ValueSink& sink,
             std::chrono::seconds startDelay);

// One group of the shared task, with the start delay it drew.
struct SharedGroup {
  funcs::FuncsAndInterval group;
  std::chrono::seconds startDelay;
};

// The body of the shared collection task: the groups' tickers on one thread. Each group's ticker
// starts after its start delay, counted from the call, and follows the ticker rule of `collect`
// with its own interval; at each wake-up the groups whose tick is due run a pass each, in table
// order, all stamped with the wall time of that wake-up. Groups with the same interval and start
// second therefore cost one wake-up a tick together. Until `token` is stopped.
void collectShared(std::stop_token token, const common::Clock& clock,
                   const std::vector<SharedGroup>& groups, const ValueSink& sink);

// The collection start. Waits 1 second on `clock` inside this call (the caller's start sequence
// goes on after it); a stop of `token` cuts the wait short and nothing is returned. Then, when
// transfer.enabled is false, logs "[cron][Collect] transfer is disable" at WARN level and returns
// nothing; else returns one task per group of `groups` that is not Light, in table order, named
// "collect-" + the group's Name (for example "collect-top", "collect-df"), and then, when there
// are Light groups, one task "collect-shared" for all of them. Each group draws its start delay
// from `random`(interval) seconds when its task starts; a task of its own then runs `collect` with
// a copy of its group's collectors and of `sink`, the shared task `collectShared`. The tasks use
// `clock`, which must outlive them.
std::vector<common::NamedTask> CollectionTasks(std::stop_token token, const common::Clock& clock,
                                               const std::vector<funcs::FuncsAndInterval>& groups,
                                               ValueSink sink,
                                               RandomIntn random = common::RandIntn);

}  // namespace agent::cron
