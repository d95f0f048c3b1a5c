// /proc/net/dev shapes and link speeds.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "toolkits/sys/netdev.h"

namespace agent::sys {
namespace {

// Each test passes a subdirectory of this tree to NetIfs as the root it reads, so the counters and
// speed files come from fixture files rather than from this machine.
const std::string kNetFixtures = AGENT_SOURCE_DIR "/tests/fixtures/disknet";
// A fixed clock time handed to NetIfs, so every entry's TS can be compared exactly.
const auto kNetNow = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

// Indexes a sample by interface name; if a name appears twice, the later entry replaces the
// earlier one.
std::map<std::string, NetIf> byName(const std::vector<NetIf>& sample) {
  std::map<std::string, NetIf> out;
  for (const auto& n : sample) out[n.Iface] = n;
  return out;
}

// Keeps the order in which NetIfs returned the interfaces, so the tests check the order as well as
// the set.
std::vector<std::string> names(const std::vector<NetIf>& sample) {
  std::vector<std::string> out;
  for (const auto& n : sample) out.push_back(n.Iface);
  return out;
}

// A failed read is recorded as a test failure and turned into an empty list, so the caller's
// expectation shows what is missing instead of calling value() on a failed Result.
std::vector<NetIf> readFixture(const std::vector<std::string>& prefixes) {
  common::Result<std::vector<NetIf>> sample = NetIfs(prefixes, kNetNow, kNetFixtures + "/netdev");
  EXPECT_TRUE(sample.ok()) << sample.message();
  return sample.ok() ? std::move(sample).value() : std::vector<NetIf>{};
}

TEST(NetIfs, KeepsSixteenColumnLinesThatCarriedPackets) {
  // eth1 has 15 words, eth2 17, ifb0 never carried a packet; the colon of eth0 is glued to its
  // first counter.
  EXPECT_EQ(names(readFixture({})),
            (std::vector<std::string>{"lo", "eth0", "vent1", "bond0", "eth3"}));
}

// A prefix matches the start of the name ("ve" selects vent1); a prefix that matches nothing gives
// an empty list, not an error.
TEST(NetIfs, PrefixListSelectsByNameStart) {
  EXPECT_EQ(names(readFixture({"eth", "ve"})),
            (std::vector<std::string>{"eth0", "vent1", "eth3"}));
  EXPECT_EQ(names(readFixture({"wlan"})), std::vector<std::string>{});
}

TEST(NetIfs, ParsesCountersAndTotals) {
  auto sample = byName(readFixture({}));
  const NetIf& eth0 = sample.at("eth0");
  EXPECT_EQ(eth0.InBytes, 74489206);
  EXPECT_EQ(eth0.InPackages, 2086);
  EXPECT_EQ(eth0.OutBytes, 91860);
  EXPECT_EQ(eth0.OutPackages, 1175);
  // Each total is the sum of its in and out counters.
  EXPECT_EQ(eth0.TotalBytes, 74489206 + 91860);
  EXPECT_EQ(eth0.TotalPackages, 2086 + 1175);
  EXPECT_EQ(eth0.TS, kNetNow);
  const NetIf& vent = sample.at("vent1");
  EXPECT_EQ(vent.InErrors, 1);
  EXPECT_EQ(vent.InDropped, 7);
  EXPECT_EQ(vent.OutDropped, 2);
  EXPECT_EQ(vent.TotalDropped, 9);
  EXPECT_EQ(vent.TotalErrors, 1);
}

TEST(NetIfs, LinkSpeedGivesPercentOfOneSecondOfCapacity) {
  auto sample = byName(readFixture({}));
  // eth0: 10000 Mbit/s. 74489206 bytes = 595913648 bits = 5.959 % of 10^10 bits.
  EXPECT_DOUBLE_EQ(sample.at("eth0").InPercent, 100.0 * (74489206.0 * 8) / (10000 * 1e6));
  EXPECT_DOUBLE_EQ(sample.at("eth0").OutPercent, 100.0 * (91860.0 * 8) / (10000 * 1e6));
  // vent1 runs at 1000 Mbit/s, so 500000 bytes, or 4000000 bits, is 0.4 % of the 10^9 bits of one
  // second.
  EXPECT_DOUBLE_EQ(sample.at("vent1").InPercent, 100.0 * (500000.0 * 8) / (1000 * 1e6));
  // Speed file missing (lo), 0 (bond0) or -1, the kernel's "unknown" (eth3): no percentages.
  for (const char* name : {"lo", "bond0", "eth3"}) {
    EXPECT_EQ(sample.at(name).InPercent, 0) << name;
    EXPECT_EQ(sample.at(name).OutPercent, 0) << name;
  }
}

// Whitespace and a trailing newline around the digits are accepted; an empty string, zero, a
// negative value, units or a fraction give nullopt.
TEST(ParseLinkSpeed, AcceptsOnlyPositiveIntegers) {
  EXPECT_EQ(ParseLinkSpeed("10000\n"), 10000);
  EXPECT_EQ(ParseLinkSpeed(" 25000 "), 25000);
  for (const char* bad : {"", "0\n", "-1\n", "fast", "100Mb", "1.5"}) {
    EXPECT_EQ(ParseLinkSpeed(bad), std::nullopt) << bad;
  }
}

// The packets column holds "x": that counter reads as 0, but the line is still kept and the other
// columns are parsed normally.
TEST(ParseNetDev, CounterThatDoesNotParseCountsAsZero) {
  const auto sample = ParseNetDev("eth9: 10 x 0 0 0 0 0 0 20 3 0 0 0 0 0 0\n", {});
  ASSERT_EQ(sample.size(), 1u);
  EXPECT_EQ(sample[0].InBytes, 10);
  EXPECT_EQ(sample[0].InPackages, 0);
  EXPECT_EQ(sample[0].OutPackages, 3);
}

TEST(NetIfs, MissingFileIsAnError) {
  // The error message names /proc/net/dev even though the root it read from is a fixture path.
  const common::Result<std::vector<NetIf>> sample = NetIfs({}, kNetNow, kNetFixtures + "/nowhere");
  EXPECT_FALSE(sample.ok());
  EXPECT_NE(sample.message().find("/proc/net/dev"), std::string::npos) << sample.message();
}

TEST(NetIfs, ReadsThisHost) {
  const common::Result<std::vector<NetIf>> sample = NetIfs({}, kNetNow, kNetFixtures + "/host");
  ASSERT_TRUE(sample.ok()) << sample.message();
  EXPECT_EQ(names(*sample), (std::vector<std::string>{"lo", "eth0"}));
}

}  // namespace
}  // namespace agent::sys
