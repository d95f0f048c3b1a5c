#include "common/file_follower.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "testlib/process.h"

namespace agent::common {
namespace {

// A follower on its own thread, recording what it delivers.
class Following {
 public:
  explicit Following(const std::string& path, size_t maxLine = FileFollower::kMaxLineBytes)
      : follower_(path, maxLine) {
    thread_ = std::jthread([this](std::stop_token token) {
      status_ = follower_.Follow(
          token,
          [this](std::string_view line) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
          },
          [this] {
            std::lock_guard lock(mu_);
            ++waits_;
          });
    });
  }
  ~Following() { Stop(); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  int waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  // Waits until `n` lines have come.
  bool AwaitLines(size_t n) {
    return testlib::WaitFor([&] { return lines().size() >= n; }, std::chrono::seconds(5));
  }
  bool AwaitWaits(int n) {
    return testlib::WaitFor([&] { return waits() >= n; }, std::chrono::seconds(5));
  }
  std::chrono::steady_clock::duration Stop() {
    const auto asked = std::chrono::steady_clock::now();
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    return std::chrono::steady_clock::now() - asked;
  }
  const Status& status() const { return status_; }
  size_t dropped() const { return follower_.droppedLines(); }

 private:
  FileFollower follower_;
  mutable std::mutex mu_;  // guards lines_ and waits_
  std::vector<std::string> lines_;
  int waits_ = 0;
  Status status_;
  std::jthread thread_;
};

void append(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << text;
}

using Lines = std::vector<std::string>;

TEST(FileFollower, ReadsFromTheStartThenAppendedLines) {
  testlib::TempDir dir;
  const std::string path = dir / "messages";
  testlib::WriteFile(path, "one\r\ntwo\n\nthree-");
  Following f(path);
  ASSERT_TRUE(f.AwaitLines(3));
  append(path, "continued\nfour\n");  // the unfinished line waits for its end
  ASSERT_TRUE(f.AwaitLines(5));
  EXPECT_LT(f.Stop(), std::chrono::seconds(1));
  EXPECT_TRUE(f.status().ok());
  EXPECT_EQ(f.lines(), (Lines{"one", "two", "", "three-continued", "four"}));
  EXPECT_EQ(f.waits(), 0);
}

TEST(FileFollower, RotationByRenameAndByTruncation) {
  testlib::TempDir dir;
  const std::string path = dir / "messages";
  testlib::WriteFile(path, "a1\n");
  Following f(path);
  ASSERT_TRUE(f.AwaitLines(1));
  append(path, "a2\n");
  std::filesystem::rename(path, path + ".1");
  append(path + ".1", "a3 unfinished");  // written by the logger before it reopened
  testlib::WriteFile(path, "b1\n");
  ASSERT_TRUE(f.AwaitLines(4));
  EXPECT_EQ(f.lines(), (Lines{"a1", "a2", "a3 unfinished", "b1"}));

  // Copy-and-truncate: the same file read again from its beginning (the new content is shorter
  // than what had been read, so the truncation shows however late the follower looks).
  std::filesystem::resize_file(path, 0);
  append(path, "c\n");
  ASSERT_TRUE(f.AwaitLines(5));
  EXPECT_EQ(f.lines().back(), "c");

  // Removed, written once more through the old descriptor, and created again.
  {
    std::ofstream old(path, std::ios::app);
    std::filesystem::remove(path);
    old << "c2\n" << std::flush;
    ASSERT_TRUE(f.AwaitLines(6));
  }
  testlib::WriteFile(path, "d1\n");
  ASSERT_TRUE(f.AwaitLines(7));
  EXPECT_EQ(f.lines(), (Lines{"a1", "a2", "a3 unfinished", "b1", "c", "c2", "d1"}));
  EXPECT_EQ(f.waits(), 0);  // the old file was followed all along
}

TEST(FileFollower, WaitsForAMissingFileAndDirectory) {
  testlib::TempDir dir;
  const std::string path = dir / "var/log/messages";
  Following f(path);
  ASSERT_TRUE(f.AwaitWaits(1));
  std::filesystem::create_directories(dir / "var/log");
  testlib::WriteFile(dir / "var/log/other", "x\n");
  testlib::WriteFile(path, "first\n");
  ASSERT_TRUE(f.AwaitLines(1));
  EXPECT_EQ(f.lines(), Lines{"first"});
  EXPECT_EQ(f.waits(), 1);  // told once, however long the wait
  EXPECT_LT(f.Stop(), std::chrono::seconds(1));
}

TEST(FileFollower, OverlongLinesAreDroppedWhole) {
  testlib::TempDir dir;
  const std::string path = dir / "messages";
  testlib::WriteFile(path, "short\n" + std::string(100, 'x') + "\nafter\n" + std::string(64, 'y'));
  Following f(path, 64);
  ASSERT_TRUE(f.AwaitLines(2));
  append(path, "z\nend\n");  // the 65-byte line is finished only now
  ASSERT_TRUE(f.AwaitLines(3));
  f.Stop();
  EXPECT_EQ(f.lines(), (Lines{"short", "after", "end"}));
  EXPECT_EQ(f.dropped(), 2u);
}

}  // namespace
}  // namespace agent::common
