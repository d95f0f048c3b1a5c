/*
 * Keeps the two newest /proc/diskstats samples per device and turns each pair into per-second disk
 * I/O rates. UpdateDiskStats reads one sample and hands it to DiskStatsHistory::Update, which
 * replaces pairs under the write lock. IOStatsMetrics walks the map under the read lock, filters
 * device names, and for each kept pair calls ratesOf, which applies the IO* difference functions
 * through IODelta. Each difference is newest minus previous in unsigned 64-bit arithmetic, and
 * ratesOf divides counters by whole seconds before any scaling.
 */
#include "funcs/diskio.h"

#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "funcs/pattern_lists.h"
#include "log/log.h"
#include "toolkits/sys/regexp_list.h"

namespace agent::funcs {
namespace {

int64_t unixSecond(std::chrono::system_clock::time_point t) {
  // floor is used rather than truncation, so a time before the epoch falls in the second below it.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The rates of one device over its pair.
struct IoRates {
  uint64_t readBytes, writeBytes, readRequests, writeRequests, await, rrqm, wrqm;
  double util;
  uint64_t riops, wiops;  // plain differences, for the gauges
};

// Nothing when the pair spans less than one whole second (or is incomplete).
std::optional<IoRates> ratesOf(const DiskStatsMap& map, const std::string& device) {
  // TS gives milliseconds, so f is whole seconds: 1999 ms gives 1, while 999 ms gives 0 and no
  // rates. A device with a single sample also gives 0 here.
  const uint64_t duration = IODelta(map, device, TS);
  const uint64_t f = duration / 1000;
  if (f == 0) return std::nullopt;
  const uint64_t use = IODelta(map, device, IOMsecTotal);
  IoRates r{};
  r.riops = IODelta(map, device, IOReadRequests);
  r.wiops = IODelta(map, device, IOWriteRequests);
  // Sectors are divided by f before the 512-byte scaling, which drops the remainder. For example,
  // 4001 sectors over 2500 ms give f = 2, then 4001 / 2 = 2000, so 1024000 bytes.
  r.readBytes = 512 * (IODelta(map, device, IOReadSectors) / f);
  r.writeBytes = 512 * (IODelta(map, device, IOWriteSectors) / f);
  r.readRequests = r.riops / f;
  r.writeRequests = r.wiops / f;
  // IOAwait already averages per request, and this divides again by f. For example, 40 ms over 4
  // requests gives 10, and over f = 2 that gives 5.
  r.await = IODelta(map, device, IOAwait) / f;
  r.rrqm = IODelta(map, device, IOReadMerged) / f;
  r.wrqm = IODelta(map, device, IOWriteMerged) / f;
  // Util is the busy share of the exact millisecond span, not of f: 600 busy ms over 1200 ms give
  // 50.0. Busy time longer than the span is capped at 100.
  r.util = use > duration ? 100 : 100.0 * static_cast<double>(use) / static_cast<double>(duration);
  return r;
}

void appendValues(const std::string& device, const IoRates& r, MetricValues& out) {
  // Each of the eight values carries the single tag "device=<name>".
  const std::vector<std::string> tags = {"device=" + device};
  const std::pair<const char*, double> values[] = {
      {"sys.host.disk.io.read.bytes", static_cast<double>(r.readBytes)},
      {"sys.host.disk.io.write.bytes", static_cast<double>(r.writeBytes)},
      {"sys.host.disk.io.read.requests", static_cast<double>(r.readRequests)},
      {"sys.host.disk.io.write.requests", static_cast<double>(r.writeRequests)},
      {"sys.host.disk.io.await", static_cast<double>(r.await)},
      {"sys.host.disk.io.rrqm.requests", static_cast<double>(r.rrqm)},
      {"sys.host.disk.io.wrqm.requests", static_cast<double>(r.wrqm)},
      {"sys.host.disk.io.util", r.util},
  };
  for (const auto& [metric, value] : values) {
    out.push_back(NewMetricValue(metric, value, kGaugeType, tags));
  }
}

void setGauges(const std::string& device, const IoRates& r) {
  HostGauges& g = Gauges();
  // The iops gauges take the plain request differences of the pair, while the values use riops /
  // f.
  g.diskIoReadRequests->Set({device}, static_cast<double>(r.riops));
  g.diskIoWriteRequests->Set({device}, static_cast<double>(r.wiops));
  g.diskIoUtil->Set({device}, r.util);
  g.diskIoReadBytes->Set({device}, static_cast<double>(r.readBytes));
  g.diskIoWriteBytes->Set({device}, static_cast<double>(r.writeBytes));
}

}  // namespace

// ---- history ----

void DiskStatsHistory::Update(const std::vector<sys::DiskStats>& sample) {
  // The whole update runs under the exclusive lock, so a reader never sees a half-updated map.
  WithWriteLock([&](DiskStatsMap& diskStatsMap) {
    // This is decided before the loop because operator[] below can insert entries and change the
    // map's size.
    const bool rebuild = sample.size() != diskStatsMap.size();
    DiskStatsMap diskStatsMapTemp;
    for (const auto& record : sample) {
      DiskStatsPair& pair = diskStatsMap[record.Device];
      // A second sample within the same whole second leaves the pair unchanged. For example,
      // samples at 10.2 s and 10.9 s keep the pair that holds 10.2 s.
      if (!pair[0] || unixSecond(pair[0]->TS) != unixSecond(record.TS)) {
        pair = Pushed(pair, record);
      }
      // The temporary map collects only this sample's devices, so devices gone since the last
      // sample are dropped when it replaces the map.
      if (rebuild) diskStatsMapTemp[record.Device] = pair;
    }
    if (rebuild) diskStatsMap = std::move(diskStatsMapTemp);
  });
}

common::Status UpdateDiskStats(DiskStatsHistory& history, const std::string& release,
                               std::chrono::system_clock::time_point now,
                               const std::filesystem::path& root) {
  const common::Result<std::vector<sys::DiskStats>> sample =
      sys::ListDiskStats(release, now, root);
  if (!sample.ok()) {
    log::ERROR("[func][UpdateDiskStats] collect disk stats failed:", sample.message());
    // On failure the history is not touched, so the previous pairs stay and the next collection
    // still reports them.
    return sample.status();
  }
  history.Update(*sample);
  return {};
}

DiskStatsMap GetDiskStats(const DiskStatsHistory& history) { return history.Snapshot(); }

// ---- differences ----

uint64_t IODelta(const DiskStatsMap& map, const std::string& device, IODiffFn fn) {
  return DiskStatsHistory::Delta(map, device, fn);
}

uint64_t IOReadSectors(const sys::DiskStats& n, const sys::DiskStats& o) {
  return n.ReadSectors - o.ReadSectors;
}
uint64_t IOReadRequests(const sys::DiskStats& n, const sys::DiskStats& o) {
  return n.ReadRequests - o.ReadRequests;
}
uint64_t IOWriteRequests(const sys::DiskStats& n, const sys::DiskStats& o) {
  return n.WriteRequests - o.WriteRequests;
}
uint64_t IOWriteSectors(const sys::DiskStats& n, const sys::DiskStats& o) {
  return n.WriteSectors - o.WriteSectors;
}
uint64_t IOMsecTotal(const sys::DiskStats& n, const sys::DiskStats& o) {
  return n.MsecTotal - o.MsecTotal;
}
uint64_t IOReadMerged(const sys::DiskStats& n, const sys::DiskStats& o) {
  return n.ReadMerged - o.ReadMerged;
}
uint64_t IOWriteMerged(const sys::DiskStats& n, const sys::DiskStats& o) {
  return n.WriteMerged - o.WriteMerged;
}

uint64_t IOAwait(const sys::DiskStats& n, const sys::DiskStats& o) {
  // Requests count both reads and writes. The zero check prevents a division by zero when the disk
  // was idle.
  const uint64_t requests = IOReadRequests(n, o) + IOWriteRequests(n, o);
  if (requests == 0) return 0;
  return ((n.MsecRead - o.MsecRead) + (n.MsecWrite - o.MsecWrite)) / requests;
}

uint64_t TS(const sys::DiskStats& n, const sys::DiskStats& o) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(n.TS - o.TS).count());
}

// ---- collector ----

MetricValues IOStatsMetrics(const DiskStatsHistory& history,
                            const config::WhiteBlackList& deviceName) {
  // This form compiles the lists on every call; the compiled-form overload avoids that cost.
  return IOStatsMetrics(history, CompilePatterns(deviceName));
}

MetricValues IOStatsMetrics(const DiskStatsHistory& history,
                            const sys::WhiteBlackPatterns& deviceName) {
  const sys::PatternList& whitelist = deviceName.whitelist;
  const sys::PatternList& blacklist = deviceName.blacklist;
  MetricValues out;
  // The map reference is valid only inside this lambda, so rates and gauges are computed while the
  // read lock is held.
  history.WithReadLock([&](const DiskStatsMap& map) {
    out.reserve(map.size() * 8);
    for (const auto& [device, pair] : map) {
      // A device must pass both checks to be reported; the third argument differs between the
      // whitelist check and the blacklist check.
      if (!sys::CheckRegexpList(device, whitelist, true) ||
          !sys::CheckRegexpList(device, blacklist, false)) {
        continue;
      }
      const auto rates = ratesOf(map, device);
      // Skipped devices leave their gauges at their former values.
      if (!rates) continue;
      appendValues(device, *rates, out);
      setGauges(device, *rates);
    }
  });
  return out;
}

}  // namespace agent::funcs
