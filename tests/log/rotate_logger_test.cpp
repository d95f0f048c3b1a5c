// Rotation by size and by date, driven by a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "log/rotate_logger.h"
#include "test_util.h"

namespace agent::log {
namespace {

using namespace std::chrono_literals;
using testing::LocalTime;
using testing::Lines;
using testing::MakeSparse;
using testing::ReadFile;
using testing::TempDir;

// A clock the test sets; read by the writer task.
class FakeClock {
 public:
  // Stores the instant as a raw tick count so it fits in an atomic, because the test can call Set
  // while the logger's writer task is reading the clock.
  explicit FakeClock(std::chrono::system_clock::time_point now) { Set(now); }
  void Set(std::chrono::system_clock::time_point now) { ticks_ = now.time_since_epoch().count(); }
  // The callable captures this, so the FakeClock must outlive any logger given it. Each call
  // rebuilds a time_point from the current ticks, so a later Set is seen at the next read.
  Clock AsClock() {
    return [this] {
      return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ticks_));
    };
  }

 private:
  std::atomic<std::chrono::system_clock::rep> ticks_;
};

class RotateLoggerTest : public ::testing::Test {
 protected:
  // Builds the options in the temporary directory with the fake clock, then starts the logger. If
  // Open fails, the test is marked failed and nullptr is returned.
  std::shared_ptr<RotateLogger> Open(int64_t sizeLimit, const std::string& prefix = "kelvane_") {
    RotateOptions options;
    options.dir = dir.path() + "/";
    options.prefix = prefix;
    options.sizeLimit = sizeLimit;
    options.clock = clock.AsClock();
    common::Result<std::shared_ptr<RotateLogger>> opened = RotateLogger::Open(options);
    EXPECT_TRUE(opened.ok()) << opened.message();
    if (!opened.ok()) return nullptr;
    std::shared_ptr<RotateLogger> logger = std::move(opened).value();
    EXPECT_NE(logger, nullptr);
    if (logger) logger->Start();
    return logger;
  }

  // Queues one line and waits until it is written, so each message is its own batch.
  static void Log(RotateLogger& logger, const std::string& text) {
    // Returning only after Flush has succeeded is what lets the size tests count messages exactly.
    std::string line = text + "\n";
    ASSERT_TRUE(logger.Enqueue(line));
    ASSERT_TRUE(logger.Flush(std::chrono::steady_clock::now() + 10s));
  }

  size_t LineCount(const std::string& name) { return Lines(ReadFile(dir / name)).size(); }

  TempDir dir;
  // The fixed day gives file names of the form prefix, date stamp and index, as in
  // kelvane_202403050.log for index 0.
  FakeClock clock{LocalTime(2024, 3, 5, 12, 0, 0)};
};

// Each line is about 10 to 12 bytes, so the 1000-byte limit is passed early, but rotation waits
// for the check made before message 100. File 0 gets messages 1..99, file 1 gets 100..199 and file
// 2 gets 200..250, which is 99 + 100 + 51 = 250 lines.
TEST_F(RotateLoggerTest, SizeIsCheckedOnEveryHundredthMessage) {
  auto logger = Open(1000);  // a limit the first lines pass long before message 100
  for (int i = 1; i <= 250; ++i) Log(*logger, "message " + std::to_string(i));
  logger->Close();
  EXPECT_EQ(LineCount("kelvane_202403050.log"), 99u);
  EXPECT_EQ(LineCount("kelvane_202403051.log"), 100u);
  EXPECT_EQ(LineCount("kelvane_202403052.log"), 51u);
  EXPECT_EQ(Lines(ReadFile(dir / "kelvane_202403051.log")).front(), "message 100\n");
}

TEST_F(RotateLoggerTest, BatchedLinesAreAllWrittenInOrder) {
  auto logger = Open(50 << 20);
  // There is no Flush between lines, so many are queued at once. Close must still write all 5000
  // in order, and after Close, Enqueue is refused.
  for (int i = 0; i < 5000; ++i) {
    std::string line = std::to_string(i) + "\n";
    ASSERT_TRUE(logger->Enqueue(line));
  }
  logger->Close();  // drains before closing
  const auto lines = Lines(ReadFile(dir / "kelvane_202403050.log"));
  ASSERT_EQ(lines.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(lines[i], std::to_string(i) + "\n");
  std::string late = "late\n";
  EXPECT_FALSE(logger->Enqueue(late));
}

TEST_F(RotateLoggerTest, LargeNewestFileStartsTheNextIndexAndMidnightKeepsIt) {
  // The 60 MiB sparse file at index 3 is over the 50 MiB limit, so the logger starts at index 4
  // instead of appending. Crossing midnight changes the date stamp but keeps index 4, and file 3
  // is left at its size.
  MakeSparse(dir / "kelvane_202403053.log", 60 << 20);
  clock.Set(LocalTime(2024, 3, 5, 23, 59, 59));
  auto logger = Open(50 << 20);
  EXPECT_EQ(logger->CurrentIndex(), 4);
  Log(*logger, "before midnight");
  clock.Set(LocalTime(2024, 3, 6, 0, 0, 1));
  Log(*logger, "after midnight");
  logger->Close();
  EXPECT_EQ(ReadFile(dir / "kelvane_202403054.log"), "before midnight\n");
  EXPECT_EQ(ReadFile(dir / "kelvane_202403064.log"), "after midnight\n");
  EXPECT_EQ(std::filesystem::file_size(dir / "kelvane_202403053.log"), 60u << 20);
}

TEST_F(RotateLoggerTest, SmallNewestFileIsAppendedTo) {
  // 10 MiB is under the limit, so index 3 is reused and the nine bytes of "appended\n" go at its
  // end.
  MakeSparse(dir / "kelvane_202403053.log", 10 << 20);
  auto logger = Open(50 << 20);
  EXPECT_EQ(logger->CurrentIndex(), 3);
  Log(*logger, "appended");
  logger->Close();
  EXPECT_EQ(std::filesystem::file_size(dir / "kelvane_202403053.log"), (10u << 20) + 9);
}

TEST_F(RotateLoggerTest, RemovedFileIsOpenedAnew) {
  auto logger = Open(50 << 20);
  Log(*logger, "one");
  // The open file is deleted mid-run. The next line must land in a new file with the same name,
  // which then holds only that line.
  std::filesystem::remove(dir / "kelvane_202403050.log");
  Log(*logger, "two");
  logger->Close();
  EXPECT_EQ(ReadFile(dir / "kelvane_202403050.log"), "two\n");
}

TEST_F(RotateLoggerTest, FailedOpeningKeepsTheOldFileAndTheIncrement) {
  // The next file's name is taken by a directory, so opening it fails.
  std::filesystem::create_directory(dir / "kelvane_202403051.log");
  // The directory gets a modification time 1000 s after the epoch, older than the empty index-0
  // file written next. The logger is then asserted to start at index 0.
  testing::SetMtime(dir / "kelvane_202403051.log", 1000);
  testing::WriteFile(dir / "kelvane_202403050.log", "");
  auto logger = Open(1000);
  ASSERT_EQ(logger->CurrentIndex(), 0);
  // With the limit at 1000, the check before message 100 tries index 1 and fails on the directory.
  // The index moves to 1 while writing stays on file 0, so file 0 ends with 199 lines. The check
  // before message 200 then opens index 2.
  for (int i = 1; i <= 199; ++i) Log(*logger, "message " + std::to_string(i));
  EXPECT_EQ(logger->CurrentIndex(), 1);
  EXPECT_EQ(logger->CurrentPath(), dir / "kelvane_202403050.log");
  Log(*logger, "message 200");  // the next size check moves on to index 2
  EXPECT_EQ(logger->CurrentPath(), dir / "kelvane_202403052.log");
  logger->Close();
  EXPECT_EQ(LineCount("kelvane_202403050.log"), 199u);
  EXPECT_EQ(ReadFile(dir / "kelvane_202403052.log"), "message 200\n");
}

}  // namespace
}  // namespace agent::log
