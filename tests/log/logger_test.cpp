// The process-wide logger: levels, defaults, failure to open, and replacement while tasks log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "log/log.h"
#include "log/log_file.h"
#include "test_util.h"

namespace agent::log {
namespace {

using testing::Lines;
using testing::ReadFile;
using testing::TempDir;

// The date part of the day's file name, built by the same DateText the logger uses for naming.
std::string Today() { return DateText(std::chrono::system_clock::now()); }

// The level tags and messages of a file, without the time.
std::vector<std::string> Messages(const std::string& path) {
  std::vector<std::string> out;
  // Everything up to and including the first "] ", which closes the time head, is dropped. What
  // remains is the level tag, the message and its newline.
  for (const std::string& line : Lines(ReadFile(path))) out.push_back(line.substr(line.find("] ") + 2));
  return out;
}

// One line per level through both the format calls and the operand calls, eight in all. The Flush
// makes the file hold them before it is read.
void LogAllLevels() {
  DEBUGF("[t][levels] {}", "debug");
  INFOF("[t][levels] {}", "info");
  WARNF("[t][levels] {}", "warn");
  ERRORF("[t][levels] {}", "error");
  DEBUG("[t][levels]", 1);
  INFO("[t][levels]", 2);
  WARN("[t][levels]", 3);
  ERROR("[t][levels]", 4);
  Flush();
}

TEST(LoggerTest, LevelWarnWritesOnlyWarnAndError) {
  const TempDir dir;
  // Lowercase "warn" selects Warn, so the Debug and Info lines of both call styles are filtered
  // out.
  InitLogger(dir.path(), "warn_", ".log", 0, "warn");
  LogAllLevels();
  EXPECT_EQ(Messages(dir / ("warn_" + Today() + "0.log")),
            (std::vector<std::string>{"[WARN][t][levels] warn\n", "[ERROR][t][levels] error\n",
                                      "[WARN][t][levels] 3\n", "[ERROR][t][levels] 4\n"}));
}

TEST(LoggerTest, MixedCaseLevelSelectsInfo) {
  const TempDir dir;
  // Mixed-case "Warn" falls back to Info, so only the two Debug lines are dropped, leaving six.
  InitLogger(dir.path(), "mixed_", ".txt", 0, "Warn");
  LogAllLevels();
  const auto messages = Messages(dir / ("mixed_" + Today() + "0.txt"));
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages.front(), "[INFO][t][levels] info\n");
}

TEST(LoggerTest, EmptyArgumentsTakeTheDefaults) {
  const TempDir dir;
  // An empty prefix and suffix become "kelvane_" and ".log", the trailing slash on the directory
  // still yields the same file, and with the empty level all eight lines, Debug included, are
  // written.
  InitLogger(dir.path() + "/", "", "", -3, "");
  LogAllLevels();
  EXPECT_EQ(Messages(dir / ("kelvane_" + Today() + "0.log")).size(), 8u);
}

// Lines of the agent's formatting calls, as written to the file after the time head: text,
// signed and unsigned integers, error texts, a double with a precision, and a bool.
TEST(LoggerTest, FormattedLinesKeepTheirText) {
  const TempDir dir;
  InitLogger(dir.path(), "fmt_", ".log", 0, "DEBUG");
  const std::string path = "/var/log/agent/kelvane_202403050.log";
  INFOF("[cron][CleanLog] remove log {} success", path);
  // The message already ends in "\n", so the written line has a single newline, as with
  // FormatLine.
  DEBUGF("[cron][collect] interval: {}, timestamp: {}, values: {}\n", int64_t{60},
         int64_t{-1709600000}, size_t{42});
  INFOF("[cache][SpoolPendingOnStop] {} values {} to spool {}", size_t{0}, "NOT written",
        std::string("/data/spool"));
  WARNF("[plugins][CmdRunWithTimeout] timeout, process:{} will be killed,jobid:{}",
        std::string("/bin/sh"), int64_t{7});
  ERRORF("[cron][collect] func name: {} failed: {}\n", std::string("CpuMetrics"),
         std::runtime_error("stat: no such file").what());
  ERRORF("[cgroup][SetCGroupSwitch] Get uname info error: {}\n", std::strerror(EFAULT));
  ERRORF("[cache][getDataFileName] Create directory: {}, err: {}\n", "/data",
         std::make_error_code(std::errc::permission_denied).message());
  // Standard format specs apply. 12.3456 rounds to 12.35, 7 is padded to 07, 255 prints as ff,
  // "{{}}" gives literal braces and "%" is plain text.
  INFOF("[t][double] {:.2f} {:.1f} {} {:02} {:x} {{}} 100%", 12.3456, 99.0, 2.5, 7, 255);
  // A bool prints as "true" by default and as the integer 0 with {:d}.
  INFOF("[t][bool] {} {:d}", true, false);
  Flush();
  EXPECT_EQ(
      Messages(dir / ("fmt_" + Today() + "0.log")),
      (std::vector<std::string>{
          "[INFO][cron][CleanLog] remove log /var/log/agent/kelvane_202403050.log success\n",
          "[DEBUG][cron][collect] interval: 60, timestamp: -1709600000, values: 42\n",
          "[INFO][cache][SpoolPendingOnStop] 0 values NOT written to spool /data/spool\n",
          "[WARN][plugins][CmdRunWithTimeout] timeout, process:/bin/sh will be killed,jobid:7\n",
          "[ERROR][cron][collect] func name: CpuMetrics failed: stat: no such file\n",
          "[ERROR][cgroup][SetCGroupSwitch] Get uname info error: Bad address\n",
          "[ERROR][cache][getDataFileName] Create directory: /data, err: Permission denied\n",
          "[INFO][t][double] 12.35 99.0 2.5 07 ff {} 100%\n",
          "[INFO][t][bool] true 0\n",
      }));
}

TEST(ConsoleTest, PrintfWritesTheFormattedLine) {
  ::testing::internal::CaptureStderr();
  // Printf writes in console form to stderr. An ending "\n" is not doubled, and a missing one is
  // added, as the next call shows.
  Printf("[main] stop begin.Signal: {}\n", std::string("terminated"));
  Printf("[INFO][main][main] ip is not configured,resolve it");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // regex_match needs the whole captured text to match, so exactly these two lines and nothing
  // else may appear.
  EXPECT_TRUE(std::regex_match(
      err, std::regex("[0-9/]{10} [0-9:]{8} logger_test\\.cpp:[0-9]+: "
                      "\\[main\\] stop begin\\.Signal: terminated\n"
                      "[0-9/]{10} [0-9:]{8} logger_test\\.cpp:[0-9]+: "
                      "\\[INFO\\]\\[main\\]\\[main\\] ip is not configured,resolve it\n")))
      << err;
}

TEST(LoggerDeathTest, CallBeforeInitCreatesTheDefaultLogger) {
  // With the threadsafe style the death test re-runs the binary, so the child starts without a
  // logger set up by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process without a logger
  const TempDir dir;
  // The child moves into the temporary directory, then logs with no InitLogger call. A default
  // logger must create log/kelvane_<date>0.log relative to it. Exit 7 means the line was found, 3
  // that it was missing, and 2 that chdir failed.
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0) _exit(2);
        INFOF("[t][first] {}", 1);
        Flush();
        const std::string text = ReadFile("log/kelvane_" + Today() + "0.log");
        _exit(text.find("] [INFO][t][first] 1\n") != std::string::npos ? 7 : 3);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(LoggerDeathTest, UnopenableLogPrintsAndExits255) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir dir;
  testing::WriteFile(dir / "plain", "");
  // A directory under a plain file cannot be made, so InitLogger reports the mkdir failure and
  // exits with 255. Stdout is pointed at stderr because the death test matches only stderr.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the message goes to standard output
        InitLogger(dir / "plain/sub", "", "", 0, "");
      },
      ::testing::ExitedWithCode(255), "Init Logger fail: mkdir .*plain/sub: ");
}

// Tasks log while the logger is replaced again and again: every line reaches exactly one file,
// whole, and each task's lines stay in order within a file, also across a replacement that
// writes the same file.
TEST(LoggerTest, ReplacementWhileTasksLogLosesNothing) {
  const TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kLines = 5000;
  constexpr int kMinReloads = 10;
  // The loop replaces the logger at least 10 times and keeps going while any task still logs, up
  // to 5000 times.
  constexpr int kMaxReloads = 5000;
  InitLogger(dir / "r0", "reload_", ".log", 0, "INFO");
  std::atomic<int> running{kThreads};
  std::vector<std::thread> tasks;
  for (int t = 0; t < kThreads; ++t) {
    tasks.emplace_back([t, &running] {
      // Each line carries its task and sequence number, so the checks below can find losses,
      // duplicates and reordering.
      for (int n = 0; n < kLines; ++n) INFOF("t{} n{}", t, n);
      running.fetch_sub(1);
    });
  }
  // Some replacements write the same file as the logger they replace, some another directory.
  int reloads = 0;
  while (reloads < kMinReloads || (running.load() > 0 && reloads < kMaxReloads)) {
    ++reloads;
    // Replacements 1 and 2 both go to r1, so the second writes the same file as the logger it
    // replaces. Replacement 3 switches back to r0.
    InitLogger(dir / (reloads % 3 == 0 ? "r0" : "r1"), "reload_", ".log", 0, "INFO");
  }
  for (std::thread& task : tasks) task.join();
  ASSERT_EQ(running.load(), 0);
  // Called after the joins, so lines still queued by the last logger reach its file before the
  // files are read.
  Flush();

  // A line must be whole: the time head, the INFO tag and exactly "t<digit> n<number>". A torn or
  // merged line fails the match.
  const std::regex shape(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{1,6}\] \[INFO\]t([0-9]) n([0-9]+)\n)");
  std::map<int, std::vector<bool>> seen;
  for (int t = 0; t < kThreads; ++t) seen[t].assign(kLines, false);
  int total = 0;
  // Recursive, because the files sit in the r0 and r1 subdirectories.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    // Kept per file, so order is required only within one file; a task's lines may be spread over
    // several files.
    std::map<int, int> last;
    for (const std::string& line : Lines(ReadFile(entry.path()))) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
      const int t = std::stoi(match[1]);
      const int n = std::stoi(match[2]);
      // An index seen twice means a line reached two files or was written twice.
      ASSERT_FALSE(seen[t][n]) << "twice: " << line;
      seen[t][n] = true;
      if (last.count(t)) {
        EXPECT_GT(n, last[t]) << entry.path();
      }
      last[t] = n;
      ++total;
    }
  }
  // With duplicates ruled out above, a total equal to threads times lines proves that every line
  // reached some file.
  EXPECT_EQ(total, kThreads * kLines);
  // Records how many replacements actually ran in the test report.
  RecordProperty("reloads", reloads);
}

}  // namespace
}  // namespace agent::log
