// Network interface history and rates.
#include <gtest/gtest.h>

#include <chrono>

#include "funcs/gauges.h"
#include "funcs/net.h"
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

// Builds one interface sample with only its name, a nonzero inbound packet counter and a
// timestamp; other counters keep their defaults.
sys::NetIf iface(const std::string& name, Clock::time_point ts) {
  sys::NetIf n;
  n.Iface = name;
  n.InPackages = 100;
  n.TS = ts;
  return n;
}

// Every interface with a complete pair reports these twelve metrics in this order; tests compare
// whole lists against it.
const std::vector<std::string> kAllMetrics = {
    "sys.host.net.in.bytes",          "sys.host.net.out.bytes",
    "sys.host.net.in.packets",        "sys.host.net.out.packets",
    "sys.host.net.in.errors",         "sys.host.net.out.errors",
    "sys.host.net.in.dropped",        "sys.host.net.out.dropped",
    "sys.host.net.in.percent",        "sys.host.net.out.percent",
    "sys.host.net.in.dropped.percent", "sys.host.net.out.dropped.percent"};

// Byte, packet and error rates divide differences by the whole-second gap D: 6000 / 60 = 100, 30 /
// 60 = 0.5, 90 / 60 = 1.5. Dropped counts stay plain differences (7 and 7), link percentages are
// their difference over D ((61 - 1) / 60 = 1, 30 / 60 = 0.5), and dropped percentages are integer
// shares of the packet difference, 0 when no packets moved.
TEST(NetMetrics, RatesOverWholeSecondsAndIntegerDropPercentages) {
  sys::NetIf o = iface("eth0", kStart);
  sys::NetIf n = o;
  n.TS = kStart + 60900ms;  // D = 60
  n.InBytes = 6000;
  n.OutBytes = 1200;
  n.InPackages += 9;
  n.InDropped = 7;  // 7 of 9 packets: 77
  n.OutDropped = 7;  // no packets sent: 0
  n.InErrors = 30;
  n.OutErrors = 90;
  o.InPercent = 1.0;
  n.InPercent = 61.0;
  n.OutPercent = 30.0;
  IfStatsHistory history;
  history.Update({o});
  history.Update({n});

  const auto values = NetMetrics(history);
  const std::string tags = "iface=eth0";
  EXPECT_EQ(MetricsWithTags(values, tags), kAllMetrics);
  // 9 packets / 60 s = 0.15, whose binary value lies below the half: 0.1.
  const std::vector<double> want = {100, 20, 0.1, 0, 0.5, 1.5, 7, 7, 1, 0.5, 77, 0};
  for (size_t i = 0; i < kAllMetrics.size(); ++i) {
    EXPECT_EQ(ValueOf(values, kAllMetrics[i], tags), want[i]) << kAllMetrics[i];
  }
  // The gauges carry the same per-second values as the sent metrics.
  HostGauges& g = Gauges();
  EXPECT_EQ(GaugeValue(*g.netInBytes, {"eth0"}), 100);
  EXPECT_EQ(GaugeValue(*g.netOutBytes, {"eth0"}), 20);
  EXPECT_EQ(GaugeValue(*g.netInPercent, {"eth0"}), 1);
  EXPECT_EQ(GaugeValue(*g.netOutPercent, {"eth0"}), 0.5);
}

// For this vent interface the two link percentages are left out of the result, yet the out-percent
// gauge still gets 5 / 10 = 0.5.
TEST(NetMetrics, VentInterfaceSendsNoLinkPercentagesButSetsTheirGauges) {
  sys::NetIf o = iface("ovsvent7", kStart);
  sys::NetIf n = o;
  n.TS = kStart + 10s;
  n.OutPercent = 5;
  IfStatsHistory history;
  history.Update({o});
  history.Update({n});
  const auto values = NetMetrics(history);
  auto want = kAllMetrics;
  want.erase(want.begin() + 8, want.begin() + 10);
  EXPECT_EQ(MetricsWithTags(values, "iface=ovsvent7"), want);
  EXPECT_EQ(GaugeValue(*Gauges().netOutPercent, {"ovsvent7"}), 0.5);
}

// An interface missing from an update is not dropped: eth0's pair survives the third update, which
// holds only eth2, and eth2 gains its second sample 60 s after its first.
TEST(NetMetrics, OnlyInterfacesWithTwoSamplesReportAndVanishedOnesKeepTheirPair) {
  IfStatsHistory history;
  history.Update({iface("eth0", kStart), iface("eth1", kStart)});
  EXPECT_TRUE(NetMetrics(history).empty());
  history.Update({iface("eth0", kStart + 60s), iface("eth2", kStart + 60s)});
  auto values = NetMetrics(history);
  EXPECT_EQ(MetricsWithTags(values, "iface=eth0").size(), 12u);
  EXPECT_EQ(values.size(), 12u);  // eth1 and eth2 have one sample each
  history.Update({iface("eth2", kStart + 120s)});
  values = NetMetrics(history);
  EXPECT_EQ(MetricsWithTags(values, "iface=eth0").size(), 12u);  // its last pair, again
  EXPECT_EQ(MetricsWithTags(values, "iface=eth2").size(), 12u);
}

// An 800 ms gap is under one whole second, so no rates come out.
TEST(NetMetrics, SamplesWithinOneSecondGiveNoRate) {
  IfStatsHistory history;
  history.Update({iface("eth0", kStart)});
  sys::NetIf n = iface("eth0", kStart + 800ms);
  n.InBytes = 100;
  history.Update({n});
  EXPECT_TRUE(NetMetrics(history).empty());
}

// NetDelta returns 0 for an interface with one sample and for one the map lacks.
TEST(NetDelta, ZeroWithoutAPair) {
  IfStatsHistory history;
  history.Update({iface("eth0", kStart)});
  history.WithReadLock([](const NetIfMap& map) {
    EXPECT_EQ(NetDelta(map, "eth0", NetInPackages), 0);
    EXPECT_EQ(NetDelta(map, "wlan0", NetInPackages), 0);
    return 0;
  });
}

// An empty interface list applies no name filter here, so lo, bond0 and vent1 all report, while
// eth1 and eth2 are left out by the shape of their lines.
TEST(UpdateIfStats, TwoSamplesOfTheFixtureHost) {
  IfStatsHistory history;
  ASSERT_TRUE(UpdateIfStats(history, {}, kStart, kFixtures + "/netdev").ok());
  ASSERT_TRUE(UpdateIfStats(history, {}, kStart + 60s, kFixtures + "/netdev_later").ok());
  const auto values = NetMetrics(history);

  // eth0 (10000 Mbit/s): 1,200,000 bytes in, 600,000 out over 60 s.
  EXPECT_EQ(ValueOf(values, "sys.host.net.in.bytes", "iface=eth0"), 20000);
  EXPECT_EQ(ValueOf(values, "sys.host.net.out.bytes", "iface=eth0"), 10000);
  // 1000 packets over 60 s is 16.67, reported rounded to one decimal.
  EXPECT_EQ(ValueOf(values, "sys.host.net.in.packets", "iface=eth0"), RoundOneDecimal(1000.0 / 60));
  EXPECT_EQ(ValueOf(values, "sys.host.net.out.dropped", "iface=eth0"), 1);
  EXPECT_EQ(ValueOf(values, "sys.host.net.out.dropped.percent", "iface=eth0"), 0);
  // 1,200,000 bytes * 8 / 10^10 bits * 100 = 0.096 % over 60 s
  EXPECT_DOUBLE_EQ(*GaugeValue(*Gauges().netInPercent, {"eth0"}),
                   (100.0 * 75689206 * 8 / 1e10 - 100.0 * 74489206 * 8 / 1e10) / 60);
  // vent1: 7 more drops out of 9 more packets; no link percentages.
  EXPECT_EQ(ValueOf(values, "sys.host.net.in.dropped.percent", "iface=vent1"), 77);
  EXPECT_EQ(ValueOf(values, "sys.host.net.in.percent", "iface=vent1"), std::nullopt);
  // bond0's speed file reads 0 in both samples: percent 0.
  EXPECT_EQ(ValueOf(values, "sys.host.net.in.percent", "iface=bond0"), 0);
  EXPECT_EQ(ValueOf(values, "sys.host.net.in.bytes", "iface=bond0"), 0);
  // Not sampled: 15 and 17 words, and the idle interface.
  for (const char* name : {"iface=eth1", "iface=eth2", "iface=ifb0"}) {
    EXPECT_TRUE(MetricsWithTags(values, name).empty()) << name;
  }
  EXPECT_EQ(MetricsWithTags(values, "iface=lo").size(), 12u);
}

// With {"eth"} only eth0 and eth3 enter the history; a missing fixture tree fails on open, is
// logged, and leaves eth0 with its single sample.
TEST(UpdateIfStats, FailedSampleIsLoggedAndLeavesTheHistory) {
  IfStatsHistory history;
  ASSERT_TRUE(UpdateIfStats(history, {"eth"}, kStart, kFixtures + "/netdev").ok());
  auto& log = testlib::LogCapture::Get();
  const size_t mark = log.Mark();
  EXPECT_FALSE(UpdateIfStats(history, {"eth"}, kStart + 60s, kFixtures + "/nowhere").ok());
  EXPECT_NE(log.Since(mark).find("[ERROR][funcs][UpdateIfStats] collect iface stats failed: open "),
            std::string::npos)
      << log.Since(mark);
  const auto map = history.Snapshot();
  EXPECT_EQ(map.size(), 2u);  // eth0, eth3
  EXPECT_FALSE(map.at("eth0")[1]);
}

}  // namespace
}  // namespace agent::funcs
