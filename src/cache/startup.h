// The delivery path's tasks, as the agent's owner starts them.
//
// The owner holds one Spool and one ReceiveData (the send queue, built on that spool) for the
// life of the process, hands the collection tasks `ReceiveData::PutAll` as their value sink,
// and starts, in this order:
//   SendQueueTasks(queue, cfg)      "send" (the consumer) and "flush" (the timer), plus "spill"
//                                   with resend.spill_seconds above 0
//   RefillTasks(spool, delivery, cfg)   "refill", plus "refill-gray" with transfer.gray set
// At a stop, once the tasks were asked to stop, it calls queue.SpoolPendingOnStop(bound).
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "cache/delivery.h"
#include "cache/receive_data.h"
#include "cache/spool.h"
#include "common/task_list.h"
#include "config/config.h"

namespace agent::cache {

// The consumer of the send queue.
void StoreMetricValue(std::stop_token token, ReceiveData& queue);
// The flush timer with period `frequency` seconds (below 1: 1 second).
void PackageDataTimer(std::stop_token token, ReceiveData& queue, int64_t frequency);
// The spool refill of directory `dir`.
void FillPointTimmer(std::stop_token token, Spool& spool, Delivery delivery,
                     const std::string& dir);

// The consumer and the flush timer (package.frequency of `cfg`) of `queue`, and its spill task
// when resend.spill_seconds of `cfg` is above 0. The tasks use `queue` until they end: it must
// outlive them.
std::vector<common::NamedTask> SendQueueTasks(ReceiveData& queue, const config::GlobalConfig& cfg);

// The refill of resend.datadir and, when transfer.gray is set, of resend.datadirgray. The tasks
// use `spool` until they end: it must outlive them.
std::vector<common::NamedTask> RefillTasks(Spool& spool, const Delivery& delivery,
                                           const config::GlobalConfig& cfg);

}  // namespace agent::cache
