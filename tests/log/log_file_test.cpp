// File naming and the choice of the day's starting index.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "log/log_file.h"
#include "test_util.h"

namespace agent::log {
namespace {

using testing::LocalTime;
using testing::MakeSparse;
using testing::SetMtime;
using testing::TempDir;
using testing::WriteFile;

constexpr int64_t kMB = 1 << 20;

TEST(LogFileTest, NamesAndDirectory) {
  EXPECT_EQ(NormaliseDir("log/"), "log");
  EXPECT_EQ(NormaliseDir("log//"), "log/");
  EXPECT_EQ(NormaliseDir(""), ".");
  EXPECT_EQ(NormaliseDir("/"), ".");
  EXPECT_EQ(DateText(LocalTime(2024, 3, 5, 0, 0, 0)), "20240305");
  EXPECT_EQ(DateText(LocalTime(2024, 12, 31, 23, 59, 59)), "20241231");
  EXPECT_EQ(LogFileName("log", "kelvane_", "20240305", 0, ".log"), "log/kelvane_202403050.log");
  EXPECT_EQ(LogFileName("log", "kelvane_", "20240305", 12, ".log"),
            "log/kelvane_2024030512.log");
}

TEST(LogFileTest, NewestFileOfTheDayGivesTheIndex) {
  const TempDir dir;
  const std::string d = dir.path();
  // No file of the day: 0 (a file of another day does not count).
  WriteFile(dir / "kelvane_202403049.log", "x");
  EXPECT_EQ(ChooseStartIndex(d, "kelvane_", "20240305", ".log", 50 * kMB), 0);

  // 60 MB with the 50 MB limit: continue with the next index; 10 MB: keep appending.
  MakeSparse(dir / "kelvane_202403053.log", 60 * kMB);
  EXPECT_EQ(ChooseStartIndex(d, "kelvane_", "20240305", ".log", 50 * kMB), 4);
  MakeSparse(dir / "kelvane_202403053.log", 10 * kMB);
  EXPECT_EQ(ChooseStartIndex(d, "kelvane_", "20240305", ".log", 50 * kMB), 3);
  // Exactly the limit is not larger than it.
  MakeSparse(dir / "kelvane_202403053.log", 50 * kMB);
  EXPECT_EQ(ChooseStartIndex(d, "kelvane_", "20240305", ".log", 50 * kMB), 3);
}

TEST(LogFileTest, ModificationTimeWinsOverNameThenLaterName) {
  const TempDir dir;
  WriteFile(dir / "agent202403057.log", "x");
  WriteFile(dir / "agent2024030511.log", "x");
  SetMtime(dir / "agent202403057.log", 2000);
  SetMtime(dir / "agent2024030511.log", 1000);
  EXPECT_EQ(ChooseStartIndex(dir.path(), "agent", "20240305", ".log", kMB), 7);
  SetMtime(dir / "agent2024030511.log", 2000);  // equal times: the later name
  EXPECT_EQ(ChooseStartIndex(dir.path(), "agent", "20240305", ".log", kMB), 7);
  SetMtime(dir / "agent2024030511.log", 3000);
  EXPECT_EQ(ChooseStartIndex(dir.path(), "agent", "20240305", ".log", kMB), 11);
}

TEST(LogFileTest, UnreadableIndexCountsAsZero) {
  const TempDir dir;
  WriteFile(dir / "kelvane_20240305x.log", "x");
  EXPECT_EQ(ChooseStartIndex(dir.path(), "kelvane_", "20240305", ".log", kMB), 0);
  // A name without the suffix does not match the pattern either.
  WriteFile(dir / "kelvane_202403056.txt", "x");
  SetMtime(dir / "kelvane_202403056.txt", 4000000000);
  EXPECT_EQ(ChooseStartIndex(dir.path(), "kelvane_", "20240305", ".log", kMB), 0);
}

TEST(LogFileTest, OpenCreatesDirectoriesAndReportsFailure) {
  const TempDir dir;
  const std::string nested = dir / "a/b";
  const common::Result<int> fd = OpenLogFile(nested, nested + "/x.log");
  ASSERT_TRUE(fd.ok()) << fd.message();
  ASSERT_GE(*fd, 0);
  close(*fd);
  EXPECT_TRUE(std::filesystem::is_regular_file(nested + "/x.log"));

  WriteFile(dir / "plain", "");
  const common::Result<int> failed = OpenLogFile(dir / "plain/sub", dir / "plain/sub/x.log");
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.message().find("mkdir " + dir / "plain/sub"), std::string::npos)
      << failed.message();
}

}  // namespace
}  // namespace agent::log
