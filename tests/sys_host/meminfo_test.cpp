/*
 * Checks MemInfo on captured host trees and ParseMemInfo on raw text. Values are the kB figures of
 * the keys in WANT(), each key including its trailing colon. SwapUsed is derived as SwapTotal
 * minus SwapFree and never goes below zero. A tree without a meminfo file is an error, not an
 * all-zero result.
 */
#include "toolkits/sys/meminfo.h"

#include <gtest/gtest.h>

#include "fixture_root.h"

namespace agent::sys {
namespace {

TEST(MemInfo, ReadsTheCapturedHostWithoutSwap) {
  const common::Result<Mem> mem = MemInfo(HostFixture("debian12_2cpu"));
  ASSERT_TRUE(mem.ok()) << mem.message();
  EXPECT_EQ(mem->MemTotal, 24683500u);
  EXPECT_EQ(mem->MemFree, 23536400u);
  EXPECT_EQ(mem->MemAvailable, 23795456u);
  EXPECT_EQ(mem->Buffers, 6336u);
  EXPECT_EQ(mem->Cached, 431700u);  // "SwapCached:" is a different key
  EXPECT_EQ(mem->SwapTotal, 0u);
  EXPECT_EQ(mem->SwapFree, 0u);
  EXPECT_EQ(mem->SwapUsed, 0u);
}

TEST(MemInfo, KernelWithoutMemAvailable) {
  const common::Result<Mem> mem = MemInfo(HostFixture("no_memavailable"));
  ASSERT_TRUE(mem.ok()) << mem.message();
  // A kernel with no MemAvailable line leaves that field at zero and still succeeds.
  EXPECT_EQ(mem->MemAvailable, 0u);
  EXPECT_EQ(mem->MemTotal, 24683500u);
}

TEST(MemInfo, SwapUsedIsTotalMinusFree) {
  const common::Result<Mem> mem = MemInfo(HostFixture("with_swap"));
  ASSERT_TRUE(mem.ok()) << mem.message();
  EXPECT_EQ(mem->SwapTotal, 2097148u);
  EXPECT_EQ(mem->SwapFree, 1572860u);
  // 2097148 − 1572860 = 524288 kB in use.
  EXPECT_EQ(mem->SwapUsed, 524288u);
}

// Seen while swap is being turned off: the free figure briefly exceeds the total.
TEST(ParseMemInfo, SwapFreeAboveTotalMeansNoneUsed) {
  Mem mem = ParseMemInfo(
      "SwapTotal:       1000 kB\n"
      "SwapFree:       13656 kB\n");
  EXPECT_EQ(mem.SwapTotal, 1000u);
  EXPECT_EQ(mem.SwapFree, 13656u);
  // 13656 is above 1000, so instead of a negative difference SwapUsed is 0.
  EXPECT_EQ(mem.SwapUsed, 0u);
}

TEST(MemInfo, MissingFileIsAnError) {
  // The cpu64 tree has no meminfo file, so the read fails with a message.
  const common::Result<Mem> mem = MemInfo(HostFixture("cpu64"));
  EXPECT_FALSE(mem.ok());
  EXPECT_FALSE(mem.message().empty());
}

TEST(ParseMemInfo, OnlyWantedThreeWordLinesWithANumberCount) {
  Mem mem = ParseMemInfo(
      "MemTotal:       1000 kB extra\n"  // four words: ignored
      "MemFree:        500\n"            // no unit: ignored
      "Buffers:        -3 kB\n"          // not an unsigned number: ignored
      "\n"
      "Cached:         40 kB\n"
      "MemTotal        900 kB\n"         // the colon is part of the key
      "HugePages_Total:       0\n");
  // Both MemTotal lines are rejected, one for its fourth word and one for lacking the colon, so
  // MemTotal stays 0; Cached is the only line that counts.
  EXPECT_EQ(mem.MemTotal, 0u);
  EXPECT_EQ(mem.MemFree, 0u);
  EXPECT_EQ(mem.Buffers, 0u);
  EXPECT_EQ(mem.Cached, 40u);
  // The parser looks for exactly seven keys.
  EXPECT_EQ(WANT().size(), 7u);
  EXPECT_TRUE(WANT().contains("MemAvailable:"));
}

}  // namespace
}  // namespace agent::sys
