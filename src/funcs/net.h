// Network interface rates from /proc/net/dev. A sampler (UpdateIfStats, in a task of its own
// every interval.net seconds) keeps the two newest samples of every interface; the collector
// (NetMetrics, same interval, not synchronised with the sampler) turns each kept pair into rates
// over the last complete sampling interval.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/status.h"
#include "funcs/mappers.h"
#include "funcs/pair_history.h"
#include "toolkits/sys/netdev.h"

namespace agent::funcs {

using NetIfRef = PairHistory<sys::NetIf>::Ref;
using NetIfPair = PairHistory<sys::NetIf>::Pair;
using NetIfMap = PairHistory<sys::NetIf>::Map;

// The kept pairs of every interface (ifaceStatsMap), guarded by the history's reader-writer
// lock (isLock). Entries are never removed: an interface that disappears keeps its last pair.
class IfStatsHistory : public PairHistory<sys::NetIf> {
 public:
  // For every interface of the sample the pair becomes [new, former newest]; under the lock held
  // exclusively.
  void Update(const std::vector<sys::NetIf>& sample);
};

// Takes one sample of the interfaces whose names begin with one of `prefixes` (all when empty)
// under `root` into `history`, every record stamped `now` (the interface sampler, with
// collector.ifaceprefix). A failed sample is logged, leaves the history unchanged and is returned.
common::Status UpdateIfStats(IfStatsHistory& history, const std::vector<std::string>& prefixes,
                             std::chrono::system_clock::time_point now,
                             const std::filesystem::path& root = "/");

// A difference of (newest, previous).
using NetDiffFn = IfStatsHistory::DiffFn<int64_t>;

// fn over the pair of `iface` in `map`; 0 when the interface is absent or has one sample. The
// caller holds the history's read lock (the map is the one WithReadLock hands out).
int64_t NetDelta(const NetIfMap& map, const std::string& iface, NetDiffFn fn);

// Signed 64-bit differences of one counter.
int64_t NetInBytes(const sys::NetIf& n, const sys::NetIf& o);
int64_t NetOutBytes(const sys::NetIf& n, const sys::NetIf& o);
int64_t NetInPackages(const sys::NetIf& n, const sys::NetIf& o);
int64_t NetOutPackages(const sys::NetIf& n, const sys::NetIf& o);
int64_t NetInDropped(const sys::NetIf& n, const sys::NetIf& o);
int64_t NetOutDropped(const sys::NetIf& n, const sys::NetIf& o);
int64_t NetInErrors(const sys::NetIf& n, const sys::NetIf& o);
int64_t NetOutErrors(const sys::NetIf& n, const sys::NetIf& o);
// Time between the two samples in whole seconds, truncated.
int64_t NetTS(const sys::NetIf& n, const sys::NetIf& o);

// One collection over `history`: for every interface with two samples at least one whole
// second apart, twelve values tagged "iface=<name>" (ten when the name contains "vent": no
// link percentages), and the four network gauges. The network group's collector (the group
// table binds it to the owner's history).
MetricValues NetMetrics(const IfStatsHistory& history);

}  // namespace agent::funcs
