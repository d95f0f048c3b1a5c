// Entry points of the delivery path for the start sequence and the stop of the agent.
//
// Start (in this order, after the connection pools exist):
//   cache::InitReceiveDataCache(cfg->package.queuelen);
//   cron::SetValueSink(cache::QueueSink());
//   cache::StartSendQueue(tasks);     // consumer + flush timer
//   ...
//   cache::StartRefill(tasks);        // one refill task, two with transfer.gray set
// Stop (after the stop lines, before exiting):
//   cache::SpoolPendingOnStop(std::chrono::milliseconds(2000));
//
// The process-wide batcher and spool use the transfer client of the grpc module, the wall clock
// and real pauses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cache/receive_data.h"

namespace agent::cache {

// Creates the process-wide batcher ReceiveDataCache with a queue of capacity `queuelen`
// (negative: kDefaultQueueLen). Call once, before any producer or task; later calls do nothing.
void InitReceiveDataCache(int64_t queuelen);

// The process-wide batcher (nullptr before InitReceiveDataCache).
ReceiveData* ReceiveDataCache();

// The producer side of the send queue, for the collection tasks: puts the values in order,
// waiting while the queue is full, and returns how many it took. Values are dropped before
// InitReceiveDataCache and once the queue was closed at a stop.
std::function<size_t(std::vector<MetricValue>&&)> QueueSink();

// Task bodies (each runs until `token` is stopped, which start-up does at a stop signal).
// The consumer of the send queue.
void StoreMetricValue(std::stop_token token, int64_t queuelen);
// The flush timer with period `frequency` seconds (below 1: 1 second).
void PackageDataTimer(std::stop_token token, int64_t frequency);
// The spool refill of directory `dir`.
void FillPointTimmer(std::stop_token token, const std::string& dir);

// Starts the send queue's consumer StoreMetricValue (package.queuelen) and its flush timer
// PackageDataTimer (package.frequency) as tasks appended to `tasks`. Call once the batcher
// exists (InitReceiveDataCache).
void StartSendQueue(std::vector<std::jthread>& tasks);

// Starts the spool refill FillPointTimmer for resend.datadir and, when transfer.gray is set, a
// second one for resend.datadirgray, as tasks appended to `tasks`.
void StartRefill(std::vector<std::jthread>& tasks);

// After a stop signal: writes what is still queued or batched to the spool (see
// ReceiveData::SpoolPendingOnStop), within about `bound`. True when nothing was left behind.
bool SpoolPendingOnStop(std::chrono::milliseconds bound);

}  // namespace agent::cache
