// /proc/diskstats for kernels writing 14, 18 and 20 words per line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testlib/log_capture.h"
#include "testlib/process.h"
#include "toolkits/sys/diskstats.h"
#include "toolkits/sys/kernel_release.h"

namespace agent::sys {
namespace {

// Each subdirectory is passed as the root under which the reader looks for the diskstats file.
const std::string kFixtures = AGENT_SOURCE_DIR "/tests/fixtures/disknet";
// A fixed sample time lets every parsed entry's TS be compared exactly.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

// The release the disk reader is given is the running kernel's, as /proc also reports it.
TEST(KernelRelease, IsTheRunningKernels) {
  const common::Result<std::string> release = KernelRelease();
  ASSERT_TRUE(release.ok()) << release.message();
  std::string proc = testlib::ReadFile("/proc/sys/kernel/osrelease");
  while (!proc.empty() && proc.back() == '\n') proc.pop_back();
  EXPECT_EQ(*release, proc);
}

TEST(CheckKernelRelease, WordCountMustFitTheKernel) {
  struct Case {
    const char* release;
    size_t words;
    bool want;
  };
  // Rules traced by the cases: releases before 4.18 take 14 words, 4.18 through 5.4 take 18, 5.5
  // and later take 20, and 15 words fit no kernel.
  const Case cases[] = {
      {"3.10.0-1160.el7.x86_64", 14, true}, {"4.14.0", 14, true},   {"4.17.19", 14, true},
      {"4.17.19", 18, false},               {"4.18.0-80.el8", 18, true}, {"4.19.91", 18, true},
      {"4.19.91", 14, false},               {"5.4.0-150", 18, true},  {"5.4.0", 20, false},
      {"5.5.0", 20, true},                  {"5.10.0-21-amd64", 20, true},
      {"5.10.0-21-amd64", 18, false},       {"6.18.44", 20, true},    {"6.1.0", 15, false},
      // Releases that do not parse reject every line.
      {"", 20, false},                      {"6", 20, false},         {"x.10.0", 20, false},
      {"5.y.0", 20, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckKernelRelease(c.release, c.words), c.want) << c.release << " " << c.words;
  }
}

TEST(CheckKernelRelease, LogsWhyALineIsRejected) {
  auto& log = testlib::LogCapture::Get();
  // Mark records the capture position, so Since returns only the lines logged by these two calls.
  const size_t mark = log.Mark();
  EXPECT_FALSE(CheckKernelRelease("5.10.0-21-amd64", 18));
  EXPECT_FALSE(CheckKernelRelease("6", 20));
  const std::string lines = log.Since(mark);
  // The message reports only the major.minor part of the release, here 5.10 from 5.10.0-21-amd64.
  EXPECT_NE(lines.find("[ERROR][util][KernelVersion][Compare] compare kernel version got false, "
                       "version: 5.10, size: 18"),
            std::string::npos)
      << lines;
  // A release with no dot fails at the split step, before any comparison.
  EXPECT_NE(lines.find("[ERROR][sys][CheckKernelRelease] InValid kernel version: 6, Parse failed "
                       "when split"),
            std::string::npos)
      << lines;
}

// Collects a sample's device names in order, so whole lists can be compared.
std::vector<std::string> devices(const std::vector<DiskStats>& sample) {
  std::vector<std::string> names;
  for (const auto& d : sample) names.push_back(d.Device);
  return names;
}

TEST(ListDiskStats, EachKernelKeepsOnlyLinesOfItsOwnWidth) {
  struct Case {
    const char* root;
    const char* release;
    std::vector<std::string> want;
  };
  // Every fixture holds one line of another kernel's width and one device never read from.
  const Case cases[] = {
      {"kernel4_14", "4.14.81", {"sda", "sda1"}},
      {"kernel4_19", "4.19.91-27.x86_64", {"sda", "sda1"}},
      {"kernel4_19", "5.10.0-21-amd64", {"nvme0n1"}},
      {"kernel5_10", "5.10.0-21-amd64", {"vda", "vda1"}},
      {"kernel5_10", "4.19.91", {"sdz"}},
      {"kernel5_10", "", {}},
  };
  // The 4.19 root read as a 5.10 kernel keeps only its one 20-word line, and the 5.10 root read as
  // 4.19 keeps its 18-word line; an empty release keeps nothing.
  for (const auto& c : cases) {
    const common::Result<std::vector<DiskStats>> sample =
        ListDiskStats(c.release, kNow, kFixtures + "/" + c.root);
    ASSERT_TRUE(sample.ok()) << c.root << ": " << sample.message();
    EXPECT_EQ(devices(*sample), c.want) << c.root << " on " << c.release;
  }
}

TEST(ListDiskStats, FillsColumnsOneToFourteenAndTheSampleTime) {
  const common::Result<std::vector<DiskStats>> sample =
      ListDiskStats("5.10.0", kNow, kFixtures + "/kernel5_10");
  ASSERT_TRUE(sample.ok()) << sample.message();
  ASSERT_FALSE(sample->empty());
  const DiskStats& vda = sample->front();
  EXPECT_EQ(vda.Major, 254);
  EXPECT_EQ(vda.Minor, 0);
  EXPECT_EQ(vda.Device, "vda");
  // With Major, Minor and Device checked above, these eleven counters make up the fourteen
  // columns, in file order.
  const std::vector<uint64_t> got = {vda.ReadRequests, vda.ReadMerged,  vda.ReadSectors,
                                     vda.MsecRead,     vda.WriteRequests, vda.WriteMerged,
                                     vda.WriteSectors, vda.MsecWrite,   vda.IosInProgress,
                                     vda.MsecTotal,    vda.MsecWeightedTotal};
  const std::vector<uint64_t> want = {28183, 5880, 2430954, 7543, 26698, 9592,
                                      1891024, 5861, 0, 6588, 14680};
  EXPECT_EQ(got, want);
  EXPECT_EQ(vda.TS, kNow);
  // Every entry carries the same sample time, not just the first.
  EXPECT_EQ(sample->back().TS, kNow);
}

TEST(ListDiskStats, DeviceNeverReadFromIsSkippedEvenWithWrites) {
  const common::Result<std::vector<DiskStats>> sample =
      ListDiskStats("4.14.0", kNow, kFixtures + "/kernel4_14");
  ASSERT_TRUE(sample.ok()) << sample.message();
  // No entry may be sdb, wherever it would have appeared.
  for (const auto& d : *sample) EXPECT_NE(d.Device, "sdb");
}

TEST(ListDiskStats, ANumberThatDoesNotParseFailsTheSample) {
  const common::Result<std::vector<DiskStats>> sample =
      ListDiskStats("6.1.0", kNow, kFixtures + "/badnumber");
  // One bad number fails the whole sample instead of dropping that line, and the error names the
  // device.
  EXPECT_FALSE(sample.ok());
  EXPECT_NE(sample.message().find("vda1"), std::string::npos) << sample.message();
}

TEST(ListDiskStats, MissingFileNamesThePath) {
  const common::Result<std::vector<DiskStats>> sample =
      ListDiskStats("6.1.0", kNow, kFixtures + "/nowhere");
  EXPECT_FALSE(sample.ok());
  // The message names the fixed /proc path, not the root that was passed in.
  EXPECT_EQ(sample.message(), "/proc/diskstats not exists");
}

TEST(ListDiskStats, ReadsThisHost) {
  // 6.18.44 takes 20-word lines, and the host root yields only vda.
  const common::Result<std::vector<DiskStats>> sample =
      ListDiskStats("6.18.44", kNow, kFixtures + "/host");
  ASSERT_TRUE(sample.ok()) << sample.message();
  EXPECT_EQ(devices(*sample), std::vector<std::string>{"vda"});
}

}  // namespace
}  // namespace agent::sys
