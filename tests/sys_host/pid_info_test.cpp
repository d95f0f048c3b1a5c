/*
 * Checks the per-process readers. ParseCmdline splits NUL-separated arguments, and ParsePidStatus
 * takes State's first word and PPid. The live readers run under root "/" against this test process
 * and a pid that cannot exist.
 */
#include "toolkits/sys/pid_info.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture_root.h"

namespace agent::sys {
namespace {

TEST(PidInfo, CommandLines) {
  using Args = std::vector<std::string>;
  // The explicit lengths keep the embedded NULs, which a plain C string would end at. Trailing
  // NULs give no extra arguments, but an empty argument in between is kept.
  EXPECT_EQ(ParseCmdline(std::string_view("/usr/sbin/nginx\0-g\0daemon off;\0", 30)),
            (Args{"/usr/sbin/nginx", "-g", "daemon off;"}));
  EXPECT_EQ(ParseCmdline(std::string_view("nginx: worker process\0\0\0", 24)),
            (Args{"nginx: worker process"}));
  EXPECT_EQ(ParseCmdline(std::string_view("a\0\0b", 4)), (Args{"a", "", "b"}));
  EXPECT_TRUE(ParseCmdline("").empty());
}

TEST(PidInfo, StatusStateAndParent) {
  PidStatus s = ParsePidStatus("Name:\tsshd\nState:\tS (sleeping)\nPPid:\t1\n");
  EXPECT_EQ(s.State, "S");
  EXPECT_EQ(s.PPid, 1);
  s = ParsePidStatus("Name:\tx\nState:\nPPid:\tabc\n");
  EXPECT_EQ(s.State, "");
  // A State line with no value gives "", and a PPid that is not a number gives -1.
  EXPECT_EQ(s.PPid, -1);
}

// This test process as the readers see it.
TEST(PidInfo, OwnProcessOnThisHost) {
  const int32_t self = static_cast<int32_t>(getpid());
  const common::Result<std::vector<int32_t>> pids = ListPids();
  ASSERT_TRUE(pids.ok());
  EXPECT_NE(std::find(pids->begin(), pids->end(), self), pids->end());
  EXPECT_TRUE(std::is_sorted(pids->begin(), pids->end()));
  EXPECT_FALSE(ReadCmdline("/", self)->empty());
  EXPECT_GE(*CountFdLinks("/", self), 3);
  // The process is running while it reads its own status, so its state is R.
  EXPECT_EQ(ReadPidStatus("/", self)->State, "R");
  EXPECT_FALSE(PidGone("/", self));
  // No process has pid INT32_MAX, so it counts as gone and reading its command line fails.
  EXPECT_TRUE(PidGone("/", INT32_MAX));
  EXPECT_FALSE(ReadCmdline("/", INT32_MAX).ok());
}

}  // namespace
}  // namespace agent::sys
