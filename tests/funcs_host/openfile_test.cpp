/*
 * Tests the open-file collector. getSysOpenFileStat reads limits.conf in mode 1 and returns the
 * fields of its system-wide hard nofile line, a LimitUnable status when that line is commented
 * out, or "bad mode" for any other mode. OpenFileNum takes the used count from
 * proc/sys/fs/file-nr. It takes the maximum from file-max, lowered to the limits.conf hard limit
 * when that is smaller. It sends the used/max ratio rounded to one decimal and sets the gauge
 * unrounded. Each edited fixture copy checks that one bad input empties the whole list and logs
 * its own message.
 */
#include "funcs/openfile.h"

#include <gtest/gtest.h>

#include "collector_values.h"
#include "fixture_root.h"
#include "funcs/gauges.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"
#include "toolkits/sys/proc_text.h"

namespace agent::funcs {
namespace {

// The first number of a fixture file (file-nr, file-max).
double FixtureNumber(const std::string& tree, const std::string& path) {
  // std::stod parses only the leading number, so for file-nr this gives its first field and
  // ignores the tab-separated rest.
  std::string text = testlib::ReadFile((HostFixture(tree) / path).string());
  return std::stod(text);
}

// A copy of a fixture tree whose files can be edited.
struct EditableRoot {
  testlib::TempDir dir;
  explicit EditableRoot(const std::string& tree) {
    // The whole tree is copied into a temporary directory so that Write and remove never touch the
    // shared fixture.
    std::filesystem::copy(HostFixture(tree), dir.path(), std::filesystem::copy_options::recursive);
  }
  void Write(const std::string& path, const std::string& text) { testlib::WriteFile(dir / path, text); }
};

TEST(GetSysOpenFileStat, ModesAndErrors) {
  const auto limits = HostFixture("limits_hard") / "etc/security/limits.conf";
  // Mode 1 returns the whitespace-separated fields of the matching line.
  SysOpenFileStat hard = getSysOpenFileStat(limits, 1);
  ASSERT_TRUE(hard.ok()) << hard.message();
  EXPECT_EQ(*hard, (std::vector<std::string>{"*", "hard", "nofile", "100000"}));

  SysOpenFileStat commented =
      getSysOpenFileStat(HostFixture("debian12_2cpu") / "etc/security/limits.conf", 1);
  // The real host's limits.conf has the line commented out. That is a status of its own, distinct
  // from a read failure.
  EXPECT_EQ(commented.status(), LimitUnable());
  EXPECT_EQ(LimitUnable().message(), "/etc/security/limits.conf is commented, limit unable");

  // Mode 2 and mode 0 both fail with "bad mode", even on an empty file.
  EXPECT_EQ(getSysOpenFileStat(limits, 2).status(), common::Failure("bad mode"));
  testlib::TempDir dir;
  testlib::WriteFile(dir / "empty", "");
  EXPECT_EQ(getSysOpenFileStat(dir / "empty", 0).status(), common::Failure("bad mode"));

  SysOpenFileStat missing = getSysOpenFileStat(dir / "missing", 1);
  ASSERT_FALSE(missing.ok());
  // An unreadable file fails with a read error, never with LimitUnable.
  EXPECT_NE(missing.status(), LimitUnable());
}

TEST(OpenFileNum, LimitsVariants) {
  // The first field of file-nr is the count of handles in use.
  const double used = FixtureNumber("debian12_2cpu", "proc/sys/fs/file-nr");
  const double fileMax = FixtureNumber("debian12_2cpu", "proc/sys/fs/file-max");
  // Commented, or only soft / per-user lines: the maximum is file-max.
  for (const char* tree : {"debian12_2cpu", "limits_soft_only"}) {
    ExpectValues(OpenFileNum(HostFixture(tree)),
                 {{"sys.host.open.file.used", used},
                  {"sys.host.open.file.used.percent", RoundOneDecimal(used / fileMax)},
                  {"sys.host.open.file.max", fileMax}});
  }
  // A system-wide hard limit below file-max is the maximum; the ratio (not a percent) of a few
  // hundred handles against it is sent as 0 and set unrounded.
  ExpectValues(OpenFileNum(HostFixture("limits_hard")),
               {{"sys.host.open.file.used", used},
                {"sys.host.open.file.used.percent", 0},
                {"sys.host.open.file.max", 100000}});
  EXPECT_EQ(GaugeOf(Gauges().openFileNumMax), 100000);
  EXPECT_EQ(GaugeOf(Gauges().openFileNumUsed), used);
  // EXPECT_DOUBLE_EQ is used because the gauge holds the exact quotient, not a rounded one.
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().openFileUsedPercent), used / 100000);
}

TEST(OpenFileNum, HardLimitAboveFileMaxLeavesFileMax) {
  EditableRoot root("limits_hard");
  root.Write("proc/sys/fs/file-max", "50000\n");
  root.Write("proc/sys/fs/file-nr", "40000\t0\t50000\n");
  // 40000 used of max 50000 gives 0.8. The hard limit of 100000 is larger than file-max, so it is
  // not used.
  ExpectValues(OpenFileNum(root.dir.path()), {{"sys.host.open.file.used", 40000},
                                              {"sys.host.open.file.used.percent", 0.8},
                                              {"sys.host.open.file.max", 50000}});
}

TEST(OpenFileNum, EachFailureIsLoggedAndGivesAnEmptyList) {
  struct Case {
    const char* path;
    const char* text;  // nullptr: remove the file
    const char* logged;
  };
  // Each case breaks one input of a fresh limits_hard copy. A missing or unparsable file-nr,
  // file-max or limits.conf hard value empties the result. An empty file-max logs the same "bad
  // mode" text that getSysOpenFileStat gives.
  const Case cases[] = {
      {"proc/sys/fs/file-nr", nullptr, "[funcs][OpenFileNum] read /proc/sys/fs/file-nr failed, err:"},
      {"proc/sys/fs/file-nr", "\n", "[funcs][OpenFileNum] open file used ParseFloat error:"},
      {"proc/sys/fs/file-nr", "many 0 10\n", "[funcs][OpenFileNum] open file used ParseFloat error:"},
      {"proc/sys/fs/file-max", "", "[funcs][OpenFileNum] read /proc/sys/fs/file-max failed, err: bad mode"},
      {"proc/sys/fs/file-max", "x\n", "[funcs][OpenFileNum] open file max global ParseFloat error:"},
      {"etc/security/limits.conf", "* hard nofile lots\n",
       "[funcs][OpenFileNum] open file max local ParseFloat error:"},
      {"etc/security/limits.conf", nullptr,
       "[funcs][OpenFileNum] read /etc/security/limits.conf failed, err:"},
  };
  for (const Case& c : cases) {
    EditableRoot root("limits_hard");
    if (c.text) {
      root.Write(c.path, c.text);
    } else {
      std::filesystem::remove(root.dir / c.path);
    }
    // The mark limits the captured log to what this one call writes.
    size_t mark = testlib::LogCapture::Get().Mark();
    EXPECT_TRUE(OpenFileNum(root.dir.path()).empty()) << c.logged;
    EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(c.logged), std::string::npos)
        << c.logged;
  }
}

}  // namespace
}  // namespace agent::funcs
