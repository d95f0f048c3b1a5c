#include "toolkits/sys/pid_info.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture_root.h"
#include "toolkits/sys/ps_aux.h"

namespace agent::sys {
namespace {

TEST(PidInfo, CommandLines) {
  using Args = std::vector<std::string>;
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
  EXPECT_EQ(ReadPidStatus("/", self)->State, "R");
  EXPECT_FALSE(PidGone("/", self));
  EXPECT_TRUE(PidGone("/", INT32_MAX));
  EXPECT_FALSE(ReadCmdline("/", INT32_MAX).ok());
}

TEST(PsAux, PidsOfLinesHoldingTheName) {
  const std::string out =
      "USER  PID %CPU %MEM    VSZ   RSS TTY STAT START   TIME COMMAND\n"
      "root   812  0.0  0.1  15000  9000 ?   Ss   10:00   0:00 /usr/sbin/nginx -g daemon\n"
      "www    813  1.0  0.2  16000  9100 ?   S    10:00   0:01 nginx: worker process\n"
      "nginx\n"
      "root   x12  0.0  0.1  15000  9000 ?   Ss   10:00   0:00 nginx\n"
      "root   900  0.0  0.1  15000  9000 ?   Ss   10:00   0:00 /usr/bin/python3 app.py\n";
  const PsAuxPids got = ParsePsAuxPids(out, "nginx");
  EXPECT_EQ(got.pids, (std::vector<int32_t>{812, 813}));
  EXPECT_EQ(got.errors, std::vector<std::string>{"strconv.Atoi: parsing \"x12\": invalid syntax"});
  EXPECT_EQ(ParsePsAuxPids(out, "PID").errors.size(), 1u);  // the header line
}

}  // namespace
}  // namespace agent::sys
