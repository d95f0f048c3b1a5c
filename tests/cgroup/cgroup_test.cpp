#include "cgroup/cgroup.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::cgroup {
namespace {

const auto* const logEnv =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

class CGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { SetCGroupRoot(""); }
  void TearDown() override {
    SetMountTablePath("/proc/self/mounts");
    SetCGroupRoot("");
  }
  void mounts(const std::string& text) {
    testlib::WriteFile(dir_ / "mounts", text);
    SetMountTablePath(dir_ / "mounts");
  }
  testlib::TempDir dir_;
};

TEST_F(CGroupTest, FirstCgroupMountGivesTheParentDirectory) {
  mounts("proc /proc proc rw 0 0\n"
         "cgroup2 /sys/fs/cgroup/unified cgroup2 rw 0 0\n"
         "cgroup /sys/fs/cgroup/systemd cgroup rw,name=systemd 0 0\n"
         "cgroup /other/cpu cgroup rw,cpu 0 0\n");
  EXPECT_TRUE(findCGroupsMountPoint().ok());
  EXPECT_EQ(CGroupDirArmCpu(), "/sys/fs/cgroup/cpu/orvex3_agent");
  EXPECT_EQ(CGroupDirArmCpuShare(), "/sys/fs/cgroup/cpu/orvex3_agent/cpu.shares");

  SetCGroupRoot("/chroot");
  EXPECT_TRUE(findCGroupsMountPoint().ok());
  EXPECT_EQ(CGroupDirArmCpu(), "/chroot/sys/fs/cgroup/cpu/orvex3_agent");
}

TEST_F(CGroupTest, UnifiedOnlyOrMissingTable) {
  mounts("cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n");
  EXPECT_EQ(findCGroupsMountPoint().message(), "cgroup arm is not mount");

  const size_t mark = testlib::LogCapture::Get().Mark();
  SetMountTablePath(dir_ / "absent");
  EXPECT_FALSE(findCGroupsMountPoint().ok());
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                "[cgroup][findCGroupsMountPoint] read /proc/self/mounts failed:"),
            std::string::npos);
}

TEST_F(CGroupTest, StartCGroupWritesWeightAndOwnPid) {
  const std::string group = dir_ / "sys/fs/cgroup/cpu/orvex3_agent";
  std::filesystem::create_directories(group);
  mounts("cgroup " + dir_.path() + "/sys/fs/cgroup/memory cgroup rw,memory 0 0\n");
  StartCGroup();
  EXPECT_EQ(testlib::ReadFile(group + "/cpu.shares"), "110");
  EXPECT_EQ(testlib::ReadFile(group + "/tasks"), std::to_string(getpid()));
}

TEST_F(CGroupTest, MissingGroupDirectoryWritesNothing) {
  std::filesystem::create_directories(dir_ / "sys/fs/cgroup/cpu");
  mounts("cgroup " + dir_.path() + "/sys/fs/cgroup/memory cgroup rw,memory 0 0\n");
  const size_t mark = testlib::LogCapture::Get().Mark();
  StartCGroup();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sys/fs/cgroup/cpu/orvex3_agent"));
  const std::string log = testlib::LogCapture::Get().Since(mark);
  EXPECT_NE(log.find("[cgroup][StartCGroup] failed to set cgroups cpu.shares,"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("[cgroup][AddTask]"), std::string::npos);
}

TEST_F(CGroupTest, NoVersionOneMountLogsAndStops) {
  mounts("cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n");
  const size_t mark = testlib::LogCapture::Get().Mark();
  StartCGroup();
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                "[cgroup][StartCGroup] start cgroup failed, cgroup arm is not mount"),
            std::string::npos);
}

TEST_F(CGroupTest, StopDuringTheInitialPauseDoesNothing) {
  mounts("cgroup " + dir_.path() + "/x/memory cgroup rw 0 0\n");
  std::filesystem::create_directories(dir_ / "x/cpu/orvex3_agent");
  std::stop_source stop;
  stop.request_stop();
  StartCGroup(stop.get_token());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x/cpu/orvex3_agent/cpu.shares"));
}

TEST(SetCGroupSwitch, RecordsTheKernelRelease) {
  utsname info{};
  ASSERT_EQ(uname(&info), 0);
  SetCGroupSwitch();
  EXPECT_EQ(ReleaseVersion(), info.release);
}

}  // namespace
}  // namespace agent::cgroup
