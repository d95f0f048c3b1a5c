// The heartbeat server choice: CRC-32 points "<i><member>", first point strictly above the key,
// wrap-around, and the later member winning a shared point.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "grpc/hash_ring.h"

namespace agent::grpc {
namespace {

uint32_t zlibCrc(const std::string& text) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// The owner of `key` by a plain scan over every point of `members` (no tie among them).
std::string expectedOwner(const std::vector<std::string>& members, const std::string& key) {
  const uint32_t k = zlibCrc(key);
  std::string above, lowest;
  uint64_t abovePoint = UINT64_MAX, lowestPoint = UINT64_MAX;
  for (const auto& m : members) {
    for (int i = 0; i < 20; ++i) {
      const uint32_t p = zlibCrc(std::to_string(i) + m);
      if (p > k && p < abovePoint) abovePoint = p, above = m;
      if (p < lowestPoint) lowestPoint = p, lowest = m;
    }
  }
  return above.empty() ? lowest : above;
}

// The member the ring gives for `key`; a failure fails the test and gives "".
std::string ownerOf(const HashRing& ring, std::string_view key) {
  const common::Result<std::string> owner = ring.Get(key);
  EXPECT_TRUE(owner.ok()) << owner.message();
  return owner.ok() ? *owner : "";
}

TEST(HashRingTest, ChecksumIsCrc32Ieee) {
  EXPECT_EQ(HashRing::Checksum("123456789"), 0xCBF43926u);  // the standard check value
  EXPECT_EQ(HashRing::Checksum(""), 0u);
}

TEST(HashRingTest, EmptyRingFails) {
  HashRing ring;
  const common::Result<std::string> owner = ring.Get("10.1.2.3");
  ASSERT_FALSE(owner.ok());
  EXPECT_EQ(owner.message(), "empty circle");
}

TEST(HashRingTest, ChoosesOwnerOfFirstPointAboveTheKey) {
  const std::vector<std::string> members = {"10.0.0.1:6000", "10.0.0.2:6000", "10.0.0.3:6000"};
  HashRing ring;
  for (const auto& m : members) ring.Add(m);
  for (int host = 0; host < 200; ++host) {
    const std::string agentIp = "192.168.7." + std::to_string(host);
    EXPECT_EQ(ownerOf(ring, agentIp), expectedOwner(members, agentIp)) << agentIp;
  }
}

TEST(HashRingTest, KeyEqualToAPointGoesToTheNextPoint) {
  // The key text "0" + member has exactly the checksum of that member's first point; the answer
  // is the owner of the next point up, which the plain scan finds with its strict comparison.
  const std::vector<std::string> members = {"10.0.0.1:5000", "10.0.0.2:5000"};
  HashRing ring;
  for (const auto& m : members) ring.Add(m);
  for (const auto& m : members) {
    for (int i : {0, 1, 19}) {
      const std::string key = std::to_string(i) + m;  // e.g. 010.0.0.1:5000, 1910.0.0.1:5000
      EXPECT_EQ(ownerOf(ring, key), expectedOwner(members, key)) << key;
    }
  }
}

TEST(HashRingTest, SameAgentAddressSameServerWhateverTheInsertionOrder) {
  HashRing forward, backward;
  forward.Add("10.0.0.1:6000");
  forward.Add("10.0.0.2:6000");
  backward.Add("10.0.0.2:6000");
  backward.Add("10.0.0.1:6000");
  for (const std::string ip : {"10.20.30.40", "172.16.0.9", "10.0.0.1"}) {
    const std::string first = ownerOf(forward, ip);
    EXPECT_EQ(ownerOf(forward, ip), first);
    EXPECT_EQ(ownerOf(backward, ip), first);
  }
}

TEST(HashRingTest, LaterMemberOwnsASharedPoint) {
  // These two texts of equal length have equal CRC-32 after any common prefix, so all 20 points
  // of one coincide with those of the other: the member added last owns every point.
  const std::string a = "hb-uablaijhsa:6000", b = "hb-pfcxpytzcn:6000";
  ASSERT_EQ(zlibCrc("0" + a), zlibCrc("0" + b));
  for (const auto& [first, second] : {std::pair{a, b}, std::pair{b, a}}) {
    HashRing ring;
    ring.Add(first);
    ring.Add(second);
    for (const std::string ip : {"10.1.1.1", "10.2.2.2", "10.3.3.3", "10.4.4.4"}) {
      EXPECT_EQ(ownerOf(ring, ip), second);
    }
  }
}

}  // namespace
}  // namespace agent::grpc
