/*
 * Checks process-wide plugin statistics: the maps and the process counter start empty, and each
 * recorded run updates one plugin's latest latency, maximum latency and failure count.
 */
#include "plugins/stats.h"

#include <gtest/gtest.h>

namespace agent::plugins {
namespace {

TEST(PluginStats, EmptyUntilAPluginRuns) {
  EXPECT_TRUE(GetCurrentLatencyMap().empty());
  EXPECT_TRUE(GetMaxLantencyMap().empty());
  EXPECT_TRUE(GetFailedNumMap().empty());
  EXPECT_EQ(PluginProcesNum().load(), 0);
}

TEST(PluginStats, RecordsLatencyMaximumAndFailures) {
  RecordPluginRun("p", 30, false, 4);
  RecordPluginRun("p", 10, true, 0);
  RecordPluginRun("p", 20, true, 1);
  EXPECT_EQ(GetCurrentLatencyMap().at("p"), 20);
  EXPECT_EQ(GetMaxLantencyMap().at("p"), 30);
  EXPECT_EQ(GetFailedNumMap().at("p"), 2);
  // The last arguments add up to 4 + 0 + 1 = 5; the check is at least 5 because the counter is
  // shared process-wide.
  EXPECT_GE(PluginProcesNum().load(), 5);
}

}  // namespace
}  // namespace agent::plugins
