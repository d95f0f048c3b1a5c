// /proc/net/dev counters at the ends of the signed 64-bit range: the totals wrap around in two's
// complement instead of overflowing (an overflow here is undefined behaviour, reported by the
// sanitizer build).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "toolkits/sys/netdev.h"

namespace agent::sys {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(ParseNetDev, TotalsWrapAtTheEndsOfTheRange) {
  struct Case {
    int64_t in, out, total;
  };
  const Case cases[] = {
      {kMax, kMax, -2},
      {kMax, 1, kMin},
      {kMin, -1, kMax},
      {kMin, kMin, 0},
      {kMax, kMin, -1},
  };
  for (const Case& c : cases) {
    const std::string in = std::to_string(c.in), out = std::to_string(c.out);
    // Every counter pair (bytes, packets, errors, dropped) holds the same in and out values.
    const std::string line = "eth0:" + in + " " + in + " " + in + " " + in + " 0 0 0 0 " + out +
                             " " + out + " " + out + " " + out + " 0 0 0 0\n";
    SCOPED_TRACE(line);
    const std::vector<NetIf> sample = ParseNetDev(line, {});
    ASSERT_EQ(sample.size(), 1u);
    EXPECT_EQ(sample[0].InBytes, c.in);
    EXPECT_EQ(sample[0].OutBytes, c.out);
    EXPECT_EQ(sample[0].TotalBytes, c.total);
    EXPECT_EQ(sample[0].TotalPackages, c.total);
    EXPECT_EQ(sample[0].TotalErrors, c.total);
    EXPECT_EQ(sample[0].TotalDropped, c.total);
  }
}

}  // namespace
}  // namespace agent::sys
