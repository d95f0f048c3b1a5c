/*
 * Checks that PerConfig runs its derivation once for repeated calls with the same snapshot and
 * runs it again for a new snapshot, while values handed out earlier stay usable. The derived
 * counter counts calls to the derivation function.
 */
#include "funcs/per_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace agent::funcs {
namespace {

TEST(PerConfig, DerivedOncePerSnapshotAndAgainForANewOne) {
  int derived = 0;
  PerConfig<std::string> perConfig([&derived](const config::GlobalConfig& cfg) {
    ++derived;
    return cfg.transfer.addr;
  });
  config::GlobalConfig record;
  record.transfer.addr = "127.0.0.1:8433";
  const auto first = std::make_shared<const config::GlobalConfig>(record);
  // Holding a keeps the first derived value alive past the reload below.
  const std::shared_ptr<const std::string> a = perConfig.For(first);
  EXPECT_EQ(*perConfig.For(first), "127.0.0.1:8433");
  // Two For calls with one snapshot cause only one derivation.
  EXPECT_EQ(derived, 1);

  // A reload publishes a new snapshot.
  record.transfer.addr = "127.0.0.1:9433";
  EXPECT_EQ(*perConfig.For(std::make_shared<const config::GlobalConfig>(record)), "127.0.0.1:9433");
  EXPECT_EQ(derived, 2);
  EXPECT_EQ(*a, "127.0.0.1:8433");  // a value handed out stays valid
}

}  // namespace
}  // namespace agent::funcs
