#include "common/ttl_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace agent::common {
namespace {

TEST(TtlCache, EntriesExpireTtlAfterTheLastSet) {
  TtlCache<std::string, int> cache(3600, 7200);
  cache.Set("a", 1, 1000);
  EXPECT_EQ(cache.Get("a", 1000 + 3599), 1);
  EXPECT_FALSE(cache.Get("a", 1000 + 3600));
  cache.Set("a", 2, 3000);  // a new Set restarts the expiry
  EXPECT_EQ(cache.Get("a", 3000 + 3599), 2);
  EXPECT_FALSE(cache.Contains("b", 3000));
}

TEST(TtlCache, PurgeDropsOnlyExpiredEntriesWhenDue) {
  TtlCache<int, bool> cache(10, 100);
  cache.Set(1, true, 0);   // first Set: the purge is due at 100
  cache.Set(2, true, 85);
  cache.Set(3, true, 99);  // not due yet: the expired entry 1 is still held
  EXPECT_EQ(cache.Size(), 3u);
  cache.Set(4, true, 100);  // due: 1 and 2 have expired, 3 has not (expires at 109)
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_TRUE(cache.Contains(3, 100));
  cache.Set(5, true, 150);  // next purge due at 200
  EXPECT_EQ(cache.Size(), 3u);
}

}  // namespace
}  // namespace agent::common
