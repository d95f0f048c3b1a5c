// Pattern lists and mount selection over captured and edited /proc/mounts files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkits/sys/mounts.h"
#include "toolkits/sys/regexp_list.h"
#include "testlib/log_capture.h"

namespace agent::sys {
namespace {

// This is the root ListMountPoint reads from; each test picks a subdirectory with its own mounts
// file.
const std::string kMountFixtures = AGENT_SOURCE_DIR "/tests/fixtures/disknet";
// Registered at static initialisation, so LogCapture collects the log lines that the
// once-per-process test below searches.
const auto* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

// With flag true, the result is true when any pattern matches; with flag false, it is true when
// none matches. An empty list is therefore false with flag true and true with flag false.
TEST(CheckRegexpList, FlagSelectsAnyMatchOrNoMatch) {
  struct Case {
    std::string text;
    std::vector<std::string> patterns;
    bool flag;
    bool want;
  };
  const Case cases[] = {
      {"/dev/sda", {}, true, false},          // empty list, flag true
      {"/dev/sda", {}, false, true},          // empty list, flag false
      {"/dev/sda", {"^/dev/"}, true, true},
      {"/dev/sda", {"^/dev/"}, false, false},
      {"/var/tmpdata", {"tmp"}, true, true},  // unanchored
      {"/var/tmpdata", {"^tmp$"}, true, false},
      {"sda", {"nvme", "sd[a-z]"}, true, true},
      {"sda", {"nvme", "vd"}, false, true},
      // A pattern that does not compile never matches; the valid ones still work.
      {"sda", {"(unclosed"}, true, false},
      {"sda", {"(unclosed"}, false, true},
      {"sda", {"(unclosed", "^sd"}, true, true},
  };
  for (const auto& c : cases) {
    // The first pattern is printed so that a failing row of the table can be identified.
    EXPECT_EQ(CheckRegexpList(c.text, c.patterns, c.flag), c.want)
        << c.text << " flag " << c.flag << " first pattern "
        << (c.patterns.empty() ? "" : c.patterns.front());
  }
}

// The same bad pattern is checked three times. The warning must appear once: searching again from
// first + 1 must find nothing.
TEST(CheckRegexpList, InvalidPatternIsReportedOncePerProcess) {
  auto& log = testlib::LogCapture::Get();
  const size_t mark = log.Mark();
  for (int run = 0; run < 3; ++run) EXPECT_FALSE(CheckRegexpList("sdb", {"[sd"}, true));
  const std::string lines = log.Since(mark);
  const std::string want = "[sys][CheckRegexpList] invalid regular expression [sd, never matches";
  const size_t first = lines.find(want);
  ASSERT_NE(first, std::string::npos) << lines;
  EXPECT_EQ(lines.find(want, first + 1), std::string::npos) << lines;
}

// The whitelist comes first and the blacklist second; leaving out the blacklist gives an empty
// one.
WhiteBlackPatterns lists(std::vector<std::string> white, std::vector<std::string> black = {}) {
  return {PatternList(white), PatternList(black)};
}

std::vector<MountEntry> listShapes(const MountFilter& filter) {
  common::Result<std::vector<MountEntry>> entries = ListMountPoint(filter, kMountFixtures + "/shapes");
  EXPECT_TRUE(entries.ok()) << entries.message();
  return entries.ok() ? std::move(entries).value() : std::vector<MountEntry>{};
}

// Mount words come back still escaped as in the file (\040 stays as written), because
// DecodeMountWord is not applied here.
TEST(ListMountPoint, DeviceWhitelistSelectsBlockDevicesOnceEachAtShortestMountPoint) {
  MountFilter filter;
  filter.mountDevice = lists({"^/dev/"});
  const std::vector<MountEntry> want = {
      {"/dev/vda", "/", "0"},
      // Mounted at /data (read-write), then bind-mounted at /a (read-only): one entry, the
      // shorter mount point, the flag of the first line.
      {"/dev/vdb", "/a", "0"},
      {"/dev/vdc", "/boot", "1"},
      {"/dev/vdd", "/var/tmpdata", "0"},
      {"/dev/vde", "/mnt/my\\040disk", "0"},
  };
  EXPECT_EQ(listShapes(filter), want);
}

// The device does not start with /dev, so the once-per-device merge does not touch it and both
// identical lines are returned.
TEST(ListMountPoint, NetworkMountListedTwiceGivesTwoEntries) {
  MountFilter filter;
  filter.mountPoint = lists({"^/mnt/nfs$"});
  const std::vector<MountEntry> want = {{"10.0.0.5:/export", "/mnt/nfs", "1"},
                                        {"10.0.0.5:/export", "/mnt/nfs", "1"}};
  EXPECT_EQ(listShapes(filter), want);
}

// An entry must pass all three filters, and a blacklist match drops it even when its whitelist
// matches. The results keep the file's order.
TEST(ListMountPoint, BlacklistWinsAndMatchesUnanchored) {
  MountFilter filter;
  filter.fileSystem = lists({"^(ext4|xfs|tmpfs)$"});
  filter.mountPoint = lists({}, {"tmp"});
  filter.mountDevice = lists({}, {"vde"});
  const std::vector<MountEntry> want = {
      {"tmpfs", "/dev/shm", "0"}, {"/dev/vda", "/", "0"}, {"/dev/vdb", "/a", "0"},
      {"/dev/vdc", "/boot", "1"},
      // /tmp and /var/tmpdata are dropped by "tmp", /dev/vde by "vde".
  };
  EXPECT_EQ(listShapes(filter), want);
}

TEST(ListMountPoint, EmptyWhitelistsSelectNothing) {
  MountFilter filter;
  // Only a blacklist is set, and an empty whitelist matches nothing, just like the empty-list,
  // flag-true row above. So every entry is rejected.
  filter.mountPoint = lists({}, {"^/proc"});
  EXPECT_TRUE(listShapes(filter).empty());
}

TEST(ListMountPoint, HostCaptureSelectsTheRootFilesystem) {
  MountFilter filter;
  filter.mountPoint = lists({"^/$"});
  const common::Result<std::vector<MountEntry>> entries =
      ListMountPoint(filter, kMountFixtures + "/host");
  ASSERT_TRUE(entries.ok()) << entries.message();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front(), (MountEntry{"/dev/vda", "/", "0"}));
}

TEST(ListMountPoint, MissingMountTableIsAnError) {
  const common::Result<std::vector<MountEntry>> entries =
      ListMountPoint(MountFilter{}, kMountFixtures + "/nowhere");
  EXPECT_FALSE(entries.ok());
  // The message names /proc/mounts even though the root it read from is a fixture path.
  EXPECT_NE(entries.message().find("/proc/mounts"), std::string::npos) << entries.message();
}

TEST(DecodeMountWord, DecodesKernelOctalEscapes) {
  // Each escape is a backslash and three octal digits: 040 is a space, 011 a tab and 134 a
  // backslash.
  EXPECT_EQ(DecodeMountWord("/mnt/my\\040disk"), "/mnt/my disk");
  EXPECT_EQ(DecodeMountWord("/a\\011b\\134c"), "/a\tb\\c");
  EXPECT_EQ(DecodeMountWord("/plain"), "/plain");
  EXPECT_EQ(DecodeMountWord("/cut\\04"), "/cut\\04");  // incomplete escape kept as written
}

}  // namespace
}  // namespace agent::sys
