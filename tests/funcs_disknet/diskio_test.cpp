// Disk I/O history and rates.
#include <gtest/gtest.h>

#include <chrono>

#include "funcs/diskio.h"
#include "funcs/gauges.h"
#include "testlib/log_capture.h"
#include "values.h"

namespace agent::funcs {
namespace {

using namespace std::chrono_literals;
using testing::GaugeValue;
using testing::MetricsWithTags;
using testing::Clock;
using testing::kFixtures;
using testing::kStart;
using testing::ValueOf;

// Builds one device sample with only its name, a nonzero read request counter and a timestamp;
// every other counter keeps its default, so pair differences come only from what a test adds.
sys::DiskStats disk(const std::string& name, Clock::time_point ts) {
  sys::DiskStats d;
  d.Device = name;
  d.ReadRequests = 1000;
  d.TS = ts;
  return d;
}

// The tests use entries as regular expressions on device names: "." selects every device, "^sd"
// selects names starting with sd, and a blacklist entry such as "b$" removes matches afterwards.
config::WhiteBlackList devices(std::vector<std::string> whitelist,
                               std::vector<std::string> blacklist = {}) {
  config::WhiteBlackList lists;
  lists.whitelist = std::move(whitelist);
  lists.blacklist = std::move(blacklist);
  return lists;
}

// Slot [0] holds the newest sample and [1] the one before it; a sample only shifts the pair when
// its whole second differs from slot [0]'s.
TEST(DiskStatsHistory, KeepsTheTwoNewestSamplesOfDistinctSeconds) {
  DiskStatsHistory history;
  history.Update({disk("sda", kStart)});
  auto map = history.Snapshot();
  ASSERT_TRUE(map.at("sda")[0]);
  EXPECT_FALSE(map.at("sda")[1]);

  // Same whole second: the pair stays as it was.
  history.Update({disk("sda", kStart + 900ms)});
  map = history.Snapshot();
  EXPECT_EQ(map.at("sda")[0]->TS, kStart);
  EXPECT_FALSE(map.at("sda")[1]);

  // 1100 ms falls in second 1 and 2050 ms in second 2, so each is accepted and pushes the older
  // one into slot [1].
  history.Update({disk("sda", kStart + 1100ms)});
  history.Update({disk("sda", kStart + 2050ms)});
  map = history.Snapshot();
  EXPECT_EQ(map.at("sda")[0]->TS, kStart + 2050ms);
  EXPECT_EQ(map.at("sda")[1]->TS, kStart + 1100ms);
}

// The device count of an update decides how the map changes: an equal count merges into the
// existing map, a different count rebuilds it from the new sample, while devices still present
// keep their previous sample.
TEST(DiskStatsHistory, ChangedDeviceCountRebuildsTheMap) {
  DiskStatsHistory history;
  history.Update({disk("sda", kStart), disk("sdb", kStart)});
  history.Update({disk("sda", kStart + 1s), disk("sdb", kStart + 1s)});

  // A new disk: existing devices keep complete pairs, the new one has one sample.
  history.Update({disk("sda", kStart + 2s), disk("sdb", kStart + 2s), disk("sdc", kStart + 2s)});
  auto map = history.Snapshot();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("sda")[1]->TS, kStart + 1s);
  EXPECT_FALSE(map.at("sdc")[1]);

  // sdb vanishes while sdd appears: same count, so sdb keeps its last pair.
  history.Update({disk("sda", kStart + 3s), disk("sdc", kStart + 3s), disk("sdd", kStart + 3s)});
  map = history.Snapshot();
  // Three devices against a map of three are merged, so sdd is added and sdb stays, giving four
  // entries.
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at("sdb")[0]->TS, kStart + 2s);

  // The count now differs from the map's: rebuilt from this sample, sdb is dropped.
  history.Update({disk("sda", kStart + 4s), disk("sdc", kStart + 4s), disk("sdd", kStart + 4s)});
  map = history.Snapshot();
  // Three devices against a map of four trigger a rebuild, yet sdd's slot [1] still holds its 3 s
  // sample.
  EXPECT_EQ(map.size(), 3u);
  EXPECT_FALSE(map.contains("sdb"));
  EXPECT_EQ(map.at("sdd")[1]->TS, kStart + 3s);
}

// Without two samples, or for a device the map lacks, IODelta returns 0 rather than failing.
TEST(IODelta, ZeroWithoutAPair) {
  DiskStatsHistory history;
  history.Update({disk("sda", kStart)});
  history.WithReadLock([](const DiskStatsMap& map) {
    EXPECT_EQ(IODelta(map, "sda", IOReadRequests), 0u);
    EXPECT_EQ(IODelta(map, "nvme0n1", IOReadRequests), 0u);
    return 0;
  });
}

// IOAwait takes the newer sample first and divides the summed read and write millisecond
// differences by the summed request differences in integer arithmetic; zero requests yield 0
// instead of a division by zero.
TEST(IOAwait, WholeMillisecondsPerRequest) {
  sys::DiskStats o, n;
  EXPECT_EQ(IOAwait(n, o), 0u);  // no requests
  n.ReadRequests = 3;
  n.WriteRequests = 4;
  n.MsecRead = 20;
  n.MsecWrite = 30;
  EXPECT_EQ(IOAwait(n, o), 7u);  // 50 / 7 truncated
}

// Two samples of `name` `gap` apart with the given counter differences.
void pushPair(DiskStatsHistory& history, const std::string& name, Clock::duration gap,
              const sys::DiskStats& delta) {
  // The older sample starts from disk(), and each field of delta is added to its newer copy.
  sys::DiskStats o = disk(name, kStart);
  sys::DiskStats n = o;
  n.TS = kStart + gap;
  n.ReadRequests += delta.ReadRequests;
  n.ReadMerged += delta.ReadMerged;
  n.ReadSectors += delta.ReadSectors;
  n.MsecRead += delta.MsecRead;
  n.WriteRequests += delta.WriteRequests;
  n.WriteMerged += delta.WriteMerged;
  n.WriteSectors += delta.WriteSectors;
  n.MsecWrite += delta.MsecWrite;
  n.MsecTotal += delta.MsecTotal;
  // The older sample must go in first so it ends up in slot [1]; every gap passed here is at least
  // one whole second, so the second update is never dropped.
  history.Update({o});
  history.Update({n});
}

// Rates divide counter differences by f, the gap in whole seconds (1999 ms gives 1, 2500 ms gives
// 2), truncating each division, while util divides busy milliseconds by the exact gap and is
// capped at 100. Case one: 80 sectors × 512 = 40960 bytes, await (30 + 15) / (10 + 5) = 3. Case
// twoandhalf: 5 write sectors / 2 = 2, so 1024 bytes; 3 read merges / 2 = 1; util 100 × 250 / 2500
// = 10.
TEST(IOStatsMetrics, IntegerRatesOverWholeSeconds) {
  struct Case {
    const char* name;
    Clock::duration gap;
    sys::DiskStats delta;
    std::vector<double> want;  // read/write bytes, read/write requests, await, rrqm, wrqm, util
  };
  auto counters = [](uint64_t rReq, uint64_t rMerged, uint64_t rSec, uint64_t rMs, uint64_t wReq,
                     uint64_t wMerged, uint64_t wSec, uint64_t wMs, uint64_t total) {
    sys::DiskStats d;
    d.ReadRequests = rReq, d.ReadMerged = rMerged, d.ReadSectors = rSec, d.MsecRead = rMs;
    d.WriteRequests = wReq, d.WriteMerged = wMerged, d.WriteSectors = wSec, d.MsecWrite = wMs;
    d.MsecTotal = total;
    return d;
  };
  const Case cases[] = {
      // f = 1: plain differences.
      {"one", 1999ms, counters(10, 2, 80, 30, 5, 1, 40, 15, 500), {40960, 20480, 10, 5, 3, 2, 1,
                                                                   100.0 * 500 / 1999}},
      // 2.5 s: f = 2, divisions truncate; 7 sectors read give 512 * 3 bytes.
      {"twoandhalf", 2500ms, counters(7, 3, 7, 9, 0, 0, 5, 0, 250), {1536, 1024, 3, 0, 0, 1, 0,
                                                                      10}},
      // Busy for longer than the interval: util capped at 100. No requests: await 0.
      {"busy", 1100ms, counters(0, 0, 0, 0, 0, 0, 0, 0, 1200), {0, 0, 0, 0, 0, 0, 0, 100}},
  };
  // The result must hold exactly these eight metrics for the device, in this order.
  const char* metrics[] = {"sys.host.disk.io.read.bytes",    "sys.host.disk.io.write.bytes",
                           "sys.host.disk.io.read.requests", "sys.host.disk.io.write.requests",
                           "sys.host.disk.io.await",         "sys.host.disk.io.rrqm.requests",
                           "sys.host.disk.io.wrqm.requests", "sys.host.disk.io.util"};
  for (const auto& c : cases) {
    DiskStatsHistory history;
    pushPair(history, c.name, c.gap, c.delta);
    const auto values = IOStatsMetrics(history, devices({"."}));
    const std::string tags = std::string("device=") + c.name;
    ASSERT_EQ(MetricsWithTags(values, tags), std::vector<std::string>(metrics, metrics + 8));
    for (size_t i = 0; i < 8; ++i) {
      // Expected values pass through RoundOneDecimal because the reported values are rounded to
      // one decimal.
      EXPECT_DOUBLE_EQ(*ValueOf(values, metrics[i], tags), RoundOneDecimal(c.want[i]))
          << c.name << " " << metrics[i];
    }
  }
}

// Gauges get the request differences undivided, 9 and 5 over a two-second gap, while bytes follow
// the per-second rule: 7 sectors / 2 = 3 gives 1536, 8 / 2 = 4 gives 2048.
TEST(IOStatsMetrics, GaugesCarryPlainRequestDifferences) {
  DiskStatsHistory history;
  sys::DiskStats delta;
  delta.ReadRequests = 9, delta.WriteRequests = 5, delta.ReadSectors = 7, delta.WriteSectors = 8;
  delta.MsecTotal = 250;
  pushPair(history, "gaugedisk", 2500ms, delta);
  // The returned values are ignored; only the gauges this call sets are checked.
  IOStatsMetrics(history, devices({"^gaugedisk$"}));
  HostGauges& g = Gauges();
  EXPECT_EQ(GaugeValue(*g.diskIoReadRequests, {"gaugedisk"}), 9);
  EXPECT_EQ(GaugeValue(*g.diskIoWriteRequests, {"gaugedisk"}), 5);
  EXPECT_EQ(GaugeValue(*g.diskIoReadBytes, {"gaugedisk"}), 1536);
  EXPECT_EQ(GaugeValue(*g.diskIoWriteBytes, {"gaugedisk"}), 2048);
  EXPECT_EQ(GaugeValue(*g.diskIoUtil, {"gaugedisk"}), 10);
  EXPECT_EQ(g.diskIoWriteBytes->Name(), "sys_host_disk_io_Write_bytes");
}

// sdc first appears in the second update, whose four devices differ from the map's three, so the
// map is rebuilt and sdc holds a single sample.
TEST(IOStatsMetrics, SelectionAndIncompletePairs) {
  DiskStatsHistory history;
  history.Update({disk("sda", kStart), disk("sdb", kStart), disk("dm-0", kStart)});
  history.Update({disk("sda", kStart + 1s), disk("sdb", kStart + 1s), disk("dm-0", kStart + 1s),
                  disk("sdc", kStart + 1s)});
  auto selected = [&](const config::WhiteBlackList& lists) {
    std::vector<std::string> names;
    for (const auto& v : IOStatsMetrics(history, lists)) {
      if (v.metric() == "sys.host.disk.io.util") names.push_back(v.tags());
    }
    return names;
  };
  // sdc has one sample only.
  EXPECT_EQ(selected(devices({"^sd"})), (std::vector<std::string>{"device=sda", "device=sdb"}));
  // "dm" adds dm-0 and the blacklist "b$" removes sdb; the expected list is in name order.
  EXPECT_EQ(selected(devices({"^sd", "dm"}, {"b$"})),
            (std::vector<std::string>{"device=dm-0", "device=sda"}));
  // An empty whitelist selects no device, and a default-constructed list gives an empty result.
  EXPECT_TRUE(selected(devices({})).empty());
  EXPECT_TRUE(IOStatsMetrics(history, config::WhiteBlackList{}).empty());
}

// Two samples in different whole seconds are both kept, but their 900 ms gap is zero whole
// seconds, so no rate is reported.
TEST(IOStatsMetrics, PairWithinOneSecondGivesNothing) {
  DiskStatsHistory history;
  sys::DiskStats later = disk("sda", kStart + 1400ms);
  later.ReadSectors = 100;
  history.Update({disk("sda", kStart + 500ms)});
  history.Update({later});  // another whole second, but only 900 ms later
  ASSERT_TRUE(history.Snapshot().at("sda")[1]);
  EXPECT_TRUE(IOStatsMetrics(history, devices({"."})).empty());
}

// Each call reads a fixture tree; the first sample alone yields nothing, and the second, 1020 ms
// later, gives f = 1, so rates are plain differences while util uses the exact 1020 ms.
TEST(UpdateDiskStats, TwoSamplesOfTheHostShapeGiveRates) {
  DiskStatsHistory history;
  const std::string release = "5.10.0-21-amd64";
  EXPECT_TRUE(UpdateDiskStats(history, release, kStart, kFixtures + "/kernel5_10").ok());
  EXPECT_TRUE(IOStatsMetrics(history, devices({"^vda$"})).empty());
  EXPECT_TRUE(
      UpdateDiskStats(history, release, kStart + 1s + 20ms, kFixtures + "/kernel5_10_later").ok());
  const auto values = IOStatsMetrics(history, devices({"^vda$"}));
  const std::string tags = "device=vda";
  EXPECT_EQ(values.size(), 8u);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.io.read.bytes", tags), 512.0 * 167);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.io.write.bytes", tags), 512.0 * 808);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.io.read.requests", tags), 10);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.io.write.requests", tags), 42);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.io.await", tags), 0);  // (8 + 38) / 52
  EXPECT_EQ(ValueOf(values, "sys.host.disk.io.rrqm.requests", tags), 4);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.io.wrqm.requests", tags), 8);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.io.util", tags), RoundOneDecimal(100.0 * 22 / 1020));
}

// After a good first sample, a parse failure and a missing file both return a failure and leave
// the history as it was.
TEST(UpdateDiskStats, FailedSampleIsLoggedAndLeavesTheHistory) {
  DiskStatsHistory history;
  ASSERT_TRUE(UpdateDiskStats(history, "6.1.0", kStart, kFixtures + "/kernel5_10").ok());
  auto& log = testlib::LogCapture::Get();
  const size_t mark = log.Mark();
  EXPECT_FALSE(UpdateDiskStats(history, "6.1.0", kStart + 1s, kFixtures + "/badnumber").ok());
  EXPECT_EQ(UpdateDiskStats(history, "6.1.0", kStart + 2s, kFixtures + "/nowhere"),
            common::Failure("/proc/diskstats not exists"));
  // Only the first fixture sample remains: vda's newest is still at kStart, and the map keeps the
  // two devices that sample held.
  const auto map = history.Snapshot();
  EXPECT_EQ(map.at("vda")[0]->TS, kStart);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_NE(log.Since(mark).find(
                "[ERROR][func][UpdateDiskStats] collect disk stats failed: /proc/diskstats not exists"),
            std::string::npos)
      << log.Since(mark);
}

}  // namespace
}  // namespace agent::funcs
