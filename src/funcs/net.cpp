/*
 * Turns the two kept samples of each interface into per-second rates and per-interval counts.
 * UpdateIfStats takes a sample, and IfStatsHistory::Update pushes it onto each interface's pair
 * under the write lock. NetMetrics reads the history under the read lock and calls
 * collectInterface for every interface holding both samples. collectInterface differences the pair
 * through NetDelta and the Net* functions, emits the values and sets the per-interface gauges.
 */
#include "funcs/net.h"

#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "log/log.h"

namespace agent::funcs {
namespace {

// Dropped packets per hundred packets of the interval, in truncating integer division.
int64_t droppedPercent(int64_t dropped, int64_t packets) {
  // Example: 3 dropped of 200 packets gives 300 / 200 = 1; fewer than 1 in 100 gives 0.
  return packets == 0 ? 0 : dropped * 100 / packets;
}

void collectInterface(const NetIfMap& map, const std::string& iface, const NetIfPair& pair,
                      MetricValues& out) {
  // NetTS truncates to whole seconds, so samples 1.9 s apart divide by 1.
  const int64_t seconds = NetDelta(map, iface, NetTS);
  // Two samples within one second (or a clock stepped back) give no rate.
  if (seconds <= 0) return;
  const double d = static_cast<double>(seconds);
  const int64_t inPackets = NetDelta(map, iface, NetInPackages);
  const int64_t outPackets = NetDelta(map, iface, NetOutPackages);
  const int64_t inDropped = NetDelta(map, iface, NetInDropped);
  const int64_t outDropped = NetDelta(map, iface, NetOutDropped);
  const double inBytes = static_cast<double>(NetDelta(map, iface, NetInBytes)) / d;
  const double outBytes = static_cast<double>(NetDelta(map, iface, NetOutBytes)) / d;
  // The percent fields are differenced straight from the two records rather than through NetDelta,
  // then divided by the seconds like the counters.
  const double inPercent = (pair[0]->InPercent - pair[1]->InPercent) / d;
  const double outPercent = (pair[0]->OutPercent - pair[1]->OutPercent) / d;

  const std::vector<std::string> tags = {"iface=" + iface};
  auto add = [&](const char* metric, double value) {
    out.push_back(NewMetricValue(metric, value, kGaugeType, tags));
  };
  add("sys.host.net.in.bytes", inBytes);
  add("sys.host.net.out.bytes", outBytes);
  add("sys.host.net.in.packets", static_cast<double>(inPackets) / d);
  add("sys.host.net.out.packets", static_cast<double>(outPackets) / d);
  add("sys.host.net.in.errors", static_cast<double>(NetDelta(map, iface, NetInErrors)) / d);
  add("sys.host.net.out.errors", static_cast<double>(NetDelta(map, iface, NetOutErrors)) / d);
  // Dropped counts stay totals over the interval, not per second, unlike the rates above.
  add("sys.host.net.in.dropped", static_cast<double>(inDropped));
  add("sys.host.net.out.dropped", static_cast<double>(outDropped));
  // Only names without "vent" get the two link percentage values; the gauges below are set for
  // every interface.
  if (iface.find("vent") == std::string::npos) {
    add("sys.host.net.in.percent", inPercent);
    add("sys.host.net.out.percent", outPercent);
  }
  add("sys.host.net.in.dropped.percent", static_cast<double>(droppedPercent(inDropped, inPackets)));
  add("sys.host.net.out.dropped.percent",
      static_cast<double>(droppedPercent(outDropped, outPackets)));

  HostGauges& g = Gauges();
  g.netInBytes->Set({iface}, inBytes);
  g.netOutBytes->Set({iface}, outBytes);
  g.netInPercent->Set({iface}, inPercent);
  g.netOutPercent->Set({iface}, outPercent);
}

}  // namespace

// ---- history ----

void IfStatsHistory::Update(const std::vector<sys::NetIf>& sample) {
  // The whole sample is pushed under one exclusive lock, so a collector holding the read lock
  // never sees some interfaces updated and others not.
  WithWriteLock([&](NetIfMap& ifaceStatsMap) {
    for (const auto& netIf : sample) {
      // operator[] inserts an empty pair for a new interface, so its first push gives [new, null],
      // and NetMetrics skips it until a second sample arrives.
      NetIfPair& pair = ifaceStatsMap[netIf.Iface];
      pair = Pushed(pair, netIf);
    }
  });
}

common::Status UpdateIfStats(IfStatsHistory& history, const std::vector<std::string>& prefixes,
                             std::chrono::system_clock::time_point now,
                             const std::filesystem::path& root) {
  const common::Result<std::vector<sys::NetIf>> sample = sys::NetIfs(prefixes, now, root);
  if (!sample.ok()) {
    log::ERROR("[funcs][UpdateIfStats] collect iface stats failed:", sample.message());
    // On failure the history is left untouched, so the next collection reuses the previous pair.
    return sample.status();
  }
  history.Update(*sample);
  return {};
}

// ---- differences ----

int64_t NetDelta(const NetIfMap& map, const std::string& iface, NetDiffFn fn) {
  return IfStatsHistory::Delta(map, iface, fn);
}

int64_t NetInBytes(const sys::NetIf& n, const sys::NetIf& o) { return n.InBytes - o.InBytes; }
int64_t NetOutBytes(const sys::NetIf& n, const sys::NetIf& o) { return n.OutBytes - o.OutBytes; }
int64_t NetInPackages(const sys::NetIf& n, const sys::NetIf& o) {
  return n.InPackages - o.InPackages;
}
int64_t NetOutPackages(const sys::NetIf& n, const sys::NetIf& o) {
  return n.OutPackages - o.OutPackages;
}
int64_t NetInDropped(const sys::NetIf& n, const sys::NetIf& o) {
  return n.InDropped - o.InDropped;
}
int64_t NetOutDropped(const sys::NetIf& n, const sys::NetIf& o) {
  return n.OutDropped - o.OutDropped;
}
int64_t NetInErrors(const sys::NetIf& n, const sys::NetIf& o) { return n.InErrors - o.InErrors; }
int64_t NetOutErrors(const sys::NetIf& n, const sys::NetIf& o) {
  return n.OutErrors - o.OutErrors;
}
int64_t NetTS(const sys::NetIf& n, const sys::NetIf& o) {
  return std::chrono::duration_cast<std::chrono::seconds>(n.TS - o.TS).count();
}

// ---- collector ----

MetricValues NetMetrics(const IfStatsHistory& history) {
  MetricValues out;
  history.WithReadLock([&](const NetIfMap& map) {
    // At most twelve values per interface; names containing "vent" produce ten.
    out.reserve(map.size() * 12);
    for (const auto& [iface, pair] : map) {
      if (pair[0] && pair[1]) collectInterface(map, iface, pair, out);
    }
  });
  return out;
}

}  // namespace agent::funcs
