// The cached samples of "/api/cache": copies of the sampler histories, taken under the
// histories' own locks and encoded after the locks are released.
#pragma once

#include <array>
#include <string>

#include "funcs/cpu.h"
#include "funcs/diskio.h"
#include "funcs/histories.h"
#include "http/message.h"

namespace agent::http {

// The disk history as JSON: device name (ascending) to [newest, previous] DiskStats records,
// null for a missing element; "{}" before the first sample. Record members in declaration
// order, "TS" as RFC 3339 local time with fractional seconds.
std::string DiskCacheJson(const funcs::DiskStatsMap& snapshot);

// The two newest /proc/stat samples as a JSON array, newest first, null for a sample not yet
// taken. Each record: "Cpus" (CPU name, ascending, to its counters), "Ctxt", "Processes",
// "ProcsRunning", "ProcsBlocked".
std::string ProcCacheJson(const std::array<funcs::ProcStatRef, 2>& samples);

// The "/api/cache" handler: query "type" "disk" or "proc"; anything else, or none, answers the
// JSON string "No this Map". Status 200 in every case. `histories` must outlive every copy.
Handler CacheHandler(const funcs::Histories& histories);

}  // namespace agent::http
