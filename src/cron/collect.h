// The collection tasks: one per collector group, each running its collectors on a ticker,
// stamping the values and handing them to the value sink (the send queue).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "funcs/mappers.h"

namespace agent::cron {

// Where stamped values go: the send queue's producer side. It is called from the collection
// tasks (any of them, concurrently) with the values of one pass in order, and may block while the
// queue is full. It returns how many of the values it accepted (fewer once the queue has closed
// at a stop). The start-up connects it before Collect(); until then values are dropped.
using ValueSink = std::function<size_t(std::vector<funcs::MetricValue>&&)>;
void SetValueSink(ValueSink sink);

// The ticker rule: ticks fall on start + k*period (k >= 1) and at most one tick is pending. A
// consumer that takes a tick at `now` gets the next one at the first grid time after `now`, so a
// pass that outlasts the period is followed at once by one pass and missed ticks are dropped.
std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point start,
                                               std::chrono::steady_clock::duration period,
                                               std::chrono::steady_clock::time_point now);

// Calls one collector. A collector that throws has failed like one that returns no list. Logs
// "[cron][collect] items is nil, func name: %s" (ERROR) for no list and "[cron][collect] items
// length is 0, func name: %s" (INFO) for an empty one, with the qualified name.
funcs::CollectorResult runCollector(const funcs::Collector& c);

// One collection pass of a group, started by the tick at wall time `tick`: calls the collectors
// in order (runCollector), updates BuiltInProcesNum and the
// latencies, stamps every value with Endpoint = current `ip`, Timestamp = `tick` in Unix seconds
// and Frequency = `interval`, hands them to the sink and sets LastUploadTime. Returns the number
// of values.
int64_t collectPass(int64_t interval, const std::vector<funcs::Collector>& fs,
                    std::chrono::system_clock::time_point tick);

// The body of one collection task: a random start delay of 0..interval-1 seconds, then a pass on
// every tick of a ticker with period `interval` seconds, until `token` is stopped.
void collect(std::stop_token token, int64_t interval, std::vector<funcs::Collector> fs);

// Waits 1 second; then, when transfer.enabled is false, logs "[cron][Collect] transfer is
// disable" at WARN level and starts nothing; else starts one collection task per group of
// funcs::Mappers(), in table order. The returned threads run until they are asked to stop (or
// destroyed): the caller keeps them for the life of the process. `token` only cuts the initial
// wait short (then nothing is started).
std::vector<std::jthread> Collect(std::stop_token token = {});

}  // namespace agent::cron
