// Disk I/O rates from /proc/diskstats. A sampler (UpdateDiskStats, once a second in the history
// task, right after the CPU sampler) keeps the two newest samples of every device; the collector
// (IOStatsMetrics) turns each kept pair into rates for the devices that
// collector.diskstats.deviceName selects. The rates therefore describe the last second or so
// before the collection.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/status.h"
#include "config/config.h"
#include "funcs/mappers.h"
#include "funcs/pair_history.h"
#include "toolkits/sys/diskstats.h"
#include "toolkits/sys/mounts.h"

namespace agent::funcs {

using DiskStatsRef = PairHistory<sys::DiskStats>::Ref;
using DiskStatsPair = PairHistory<sys::DiskStats>::Pair;
using DiskStatsMap = PairHistory<sys::DiskStats>::Map;

// The kept pairs of every device (diskStatsMap), guarded by the history's reader-writer lock
// (dsLock).
class DiskStatsHistory : public PairHistory<sys::DiskStats> {
 public:
  // Adds one sample, under the lock held exclusively. For each device in sample order: when its
  // newest kept record is of the same whole Unix second as the new one, its pair stays;
  // otherwise the pair becomes [new, former newest]. When the number of devices differs from the
  // number kept, the map is rebuilt from this sample's devices only (devices missing from it are
  // dropped); otherwise devices missing from the sample keep their pairs.
  void Update(const std::vector<sys::DiskStats>& sample);
};

// Takes one sample of <root>/proc/diskstats, checked against the kernel `release`, into
// `history`, every record stamped `now` (the sampler of the history task, with the release read
// at start). A failed sample is logged, leaves the history unchanged and is returned.
common::Status UpdateDiskStats(DiskStatsHistory& history, const std::string& release,
                               std::chrono::system_clock::time_point now,
                               const std::filesystem::path& root = "/");

// The kept pairs of `history`, for the local HTTP interface.
DiskStatsMap GetDiskStats(const DiskStatsHistory& history);

// A difference of (newest, previous).
using IODiffFn = DiskStatsHistory::DiffFn<uint64_t>;

// fn over the pair of `device` in `map`; 0 when the device is absent or has one sample. The
// caller holds the history's read lock (the map is the one WithReadLock hands out).
uint64_t IODelta(const DiskStatsMap& map, const std::string& device, IODiffFn fn);

// Unsigned 64-bit differences of one counter.
uint64_t IOReadSectors(const sys::DiskStats& n, const sys::DiskStats& o);
uint64_t IOReadRequests(const sys::DiskStats& n, const sys::DiskStats& o);
uint64_t IOWriteRequests(const sys::DiskStats& n, const sys::DiskStats& o);
uint64_t IOWriteSectors(const sys::DiskStats& n, const sys::DiskStats& o);
uint64_t IOMsecTotal(const sys::DiskStats& n, const sys::DiskStats& o);
uint64_t IOReadMerged(const sys::DiskStats& n, const sys::DiskStats& o);
uint64_t IOWriteMerged(const sys::DiskStats& n, const sys::DiskStats& o);
// Whole milliseconds per completed request (reads + writes) over the pair; 0 without requests.
uint64_t IOAwait(const sys::DiskStats& n, const sys::DiskStats& o);
// Time between the two samples in whole milliseconds.
uint64_t TS(const sys::DiskStats& n, const sys::DiskStats& o);

// One collection over `history` for the devices that `deviceName` selects: eight values tagged
// "device=<d>" per device whose pair spans at least one whole second, rates in exact unsigned
// integer arithmetic over f = whole seconds between the samples; sets the five disk I/O gauges.
// The disk I/O group's collector (the group table binds it to the owner's history and the
// current configuration).
MetricValues IOStatsMetrics(const DiskStatsHistory& history,
                            const config::WhiteBlackList& deviceName);

// The same collection with the lists already compiled (the group table compiles them once per
// configuration snapshot).
MetricValues IOStatsMetrics(const DiskStatsHistory& history,
                            const sys::WhiteBlackPatterns& deviceName);

}  // namespace agent::funcs
