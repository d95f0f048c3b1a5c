/*
 * Tests a CGroup built from a mount table file, an optional root prefix and a manual clock.
 * findCGroupsMountPoint derives the cpu group directory from the first cgroup-typed mount.
 * StartCGroup pauses two seconds, then writes cpu.shares and the process id into that directory.
 * The manual clock lets a test hold StartCGroup inside its pause and release it at an exact
 * moment.
 */
#include "cgroup/cgroup.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "testlib/log_capture.h"
#include "testlib/manual_clock.h"
#include "testlib/process.h"

namespace agent::cgroup {
namespace {

// Registering during static initialization puts the log capture environment around every test of
// this program; the test framework takes ownership of the object.
const auto* const logEnv =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

class CGroupTest : public ::testing::Test {
 protected:
  // A cgroup reading `text` as its mount table, with paths under `root`, on a manual clock.
  CGroup with(const std::string& text, const std::string& root = "") {
    testlib::WriteFile(dir_ / "mounts", text);
    return CGroup(Paths{dir_ / "mounts", root}, clock_);
  }
  // StartCGroup past its 2-second pause, without waiting for it.
  void start(CGroup& group) {
    // The lambda takes no stop token, so the jthread's stop request at scope end never reaches
    // StartCGroup. Its destructor's join makes start return only after StartCGroup has returned,
    // which the log checks after each call rely on.
    std::jthread task([&] { group.StartCGroup(); });
    ASSERT_TRUE(clock_.AwaitSleepers(1));
    clock_.Advance(std::chrono::seconds(2));
  }
  testlib::TempDir dir_;
  testlib::ManualClock clock_;
};

TEST_F(CGroupTest, FirstCgroupMountGivesTheParentDirectory) {
  // The proc and cgroup2 lines are passed over. The first cgroup line is the systemd mount, and
  // its parent /sys/fs/cgroup gets cpu/orvex3_agent appended; the later /other/cpu mount has no
  // effect.
  const std::string table = "proc /proc proc rw 0 0\n"
                            "cgroup2 /sys/fs/cgroup/unified cgroup2 rw 0 0\n"
                            "cgroup /sys/fs/cgroup/systemd cgroup rw,name=systemd 0 0\n"
                            "cgroup /other/cpu cgroup rw,cpu 0 0\n";
  CGroup group = with(table);
  EXPECT_EQ(group.CGroupDirArmCpu(), "");
  EXPECT_TRUE(group.findCGroupsMountPoint().ok());
  EXPECT_EQ(group.CGroupDirArmCpu(), "/sys/fs/cgroup/cpu/orvex3_agent");
  EXPECT_EQ(group.CGroupDirArmCpuShare(), "/sys/fs/cgroup/cpu/orvex3_agent/cpu.shares");

  CGroup rooted = with(table, "/chroot");
  EXPECT_TRUE(rooted.findCGroupsMountPoint().ok());
  EXPECT_EQ(rooted.CGroupDirArmCpu(), "/chroot/sys/fs/cgroup/cpu/orvex3_agent");
}

TEST_F(CGroupTest, UnifiedOnlyOrMissingTable) {
  EXPECT_EQ(with("cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n").findCGroupsMountPoint().message(),
            "cgroup arm is not mount");

  const size_t mark = testlib::LogCapture::Get().Mark();
  // The table file does not exist, so the open fails; the logged text names /proc/self/mounts
  // whatever path the table had.
  CGroup absent(Paths{dir_ / "absent", ""}, clock_);
  EXPECT_FALSE(absent.findCGroupsMountPoint().ok());
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                "[cgroup][findCGroupsMountPoint] read /proc/self/mounts failed:"),
            std::string::npos);

  // A table that opens but cannot be read fails in the read.
  const size_t before = testlib::LogCapture::Get().Mark();
  // The temp directory is used as the table: it opens, but the read fails, and the message is the
  // whole-file reader's Describe text for a failed read.
  CGroup directory(Paths{dir_.path(), ""}, clock_);
  EXPECT_EQ(directory.findCGroupsMountPoint().message(),
            "read " + dir_.path() + ": Is a directory");
  EXPECT_NE(testlib::LogCapture::Get().Since(before).find(
                "[cgroup][findCGroupsMountPoint] readline /proc/self/mounts failed: read " +
                dir_.path() + ": Is a directory"),
            std::string::npos);
}

TEST_F(CGroupTest, StartCGroupWritesWeightAndOwnPidAfterItsPause) {
  const std::string dir = dir_ / "sys/fs/cgroup/cpu/orvex3_agent";
  std::filesystem::create_directories(dir);
  CGroup group = with("cgroup " + dir_.path() + "/sys/fs/cgroup/memory cgroup rw,memory 0 0\n");
  std::jthread task([&] { group.StartCGroup(); });
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  // One millisecond short of the pause, the second AwaitSleepers confirms StartCGroup is still
  // asleep, so the missing cpu.shares is checked while it sleeps.
  clock_.Advance(std::chrono::milliseconds(1999));
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  EXPECT_FALSE(std::filesystem::exists(dir + "/cpu.shares")) << "written before the pause ended";
  clock_.Advance(std::chrono::milliseconds(1));
  task.join();
  EXPECT_EQ(testlib::ReadFile(dir + "/cpu.shares"), "110");
  EXPECT_EQ(testlib::ReadFile(dir + "/tasks"), std::to_string(getpid()));
}

TEST_F(CGroupTest, MissingGroupDirectoryWritesNothing) {
  // The cpu directory exists but orvex3_agent does not. The cpu.shares write fails, nothing
  // creates the directory, and AddTask is never reached.
  std::filesystem::create_directories(dir_ / "sys/fs/cgroup/cpu");
  CGroup group = with("cgroup " + dir_.path() + "/sys/fs/cgroup/memory cgroup rw,memory 0 0\n");
  const size_t mark = testlib::LogCapture::Get().Mark();
  start(group);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sys/fs/cgroup/cpu/orvex3_agent"));
  const std::string log = testlib::LogCapture::Get().Since(mark);
  EXPECT_NE(log.find("[cgroup][StartCGroup] failed to set cgroups cpu.shares,"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("[cgroup][AddTask]"), std::string::npos);
}

TEST_F(CGroupTest, NoVersionOneMountLogsAndStops) {
  CGroup group = with("cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n");
  const size_t mark = testlib::LogCapture::Get().Mark();
  start(group);
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                "[cgroup][StartCGroup] start cgroup failed, cgroup arm is not mount"),
            std::string::npos);
}

TEST_F(CGroupTest, StopDuringTheInitialPauseDoesNothing) {
  // A stop requested before the call ends StartCGroup within its initial pause, with no clock
  // advance, even though the group directory exists.
  CGroup group = with("cgroup " + dir_.path() + "/x/memory cgroup rw 0 0\n");
  std::filesystem::create_directories(dir_ / "x/cpu/orvex3_agent");
  std::stop_source stop;
  stop.request_stop();
  group.StartCGroup(stop.get_token());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x/cpu/orvex3_agent/cpu.shares"));
}

TEST(SetCGroupSwitch, RecordsTheKernelRelease) {
  utsname info{};
  ASSERT_EQ(uname(&info), 0);
  const testlib::ManualClock clock;
  CGroup group(Paths{}, clock);
  EXPECT_EQ(group.ReleaseVersion(), "");
  group.SetCGroupSwitch();
  EXPECT_EQ(group.ReleaseVersion(), info.release);
}

}  // namespace
}  // namespace agent::cgroup
