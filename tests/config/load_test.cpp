// LoadConfig and the publication of the record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "config/config.h"
#include "testlib/process.h"

namespace agent::config {
namespace {

// Files live at fixed places under the build tree: a death test runs its statement in a fresh
// execution of this program, which must find the same paths.
class LoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  const std::string dir = AGENT_BINARY_DIR "/tests/config/load_test_files/" +
                          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// A console line: local date and time, the caller's location, then the message.
std::string consoleLine(const std::string& message) {
  return "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [a-z_]+\\.cpp:[0-9]+: " + message +
         "\n$";
}

TEST_F(LoadConfigTest, EmptyPathEndsTheProcess) {
  EXPECT_EXIT(LoadConfig("", true), ::testing::ExitedWithCode(1),
              consoleLine("\\[ERROR\\]\\[config\\]\\[LoadConfig\\] use -c to specify configuration file"));
}

TEST_F(LoadConfigTest, MissingFileEndsTheProcess) {
  std::string file = path("cfg.json");
  // The fatal line, then where the example configuration is.
  std::string fatal =
      consoleLine("\\[ERROR\\]\\[config\\]\\[LoadConfig\\] config file: " + file +
                  " is not existent. maybe you need `mv cfg.example.json cfg.json`");
  std::string example = consoleLine(
      "\\[INFO\\]\\[config\\]\\[LoadConfig\\] an example configuration is "
      "/usr/share/doc/agent/cfg.example.json \\(packaging/cfg.example.json in the source tree\\)");
  EXPECT_EXIT(LoadConfig(file, false), ::testing::ExitedWithCode(1),
              fatal.substr(0, fatal.size() - 1) + example.substr(1));
}

TEST_F(LoadConfigTest, UnreadableFileEndsTheProcessWithTheReadLine) {
  std::string file = path("cfg.d");
  ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
  EXPECT_EXIT(LoadConfig(file, false), ::testing::ExitedWithCode(1),
              consoleLine("\\[ERROR\\]\\[config\\]\\[LoadConfig\\] read config file: " + file +
                          " fail: Is a directory"));
}

TEST_F(LoadConfigTest, UnparsableFileEndsTheProcessWithTheParseLine) {
  std::string file = path("cfg.json");
  testlib::WriteFile(file, R"({"transfer":{"token":"s3cr3tTokn"},"package":{"queuelen":10.5}})");
  EXPECT_EXIT(LoadConfig(file, true), ::testing::ExitedWithCode(1),
              consoleLine("\\[ERROR\\]\\[config\\]\\[LoadConfig\\] parse config file: " + file +
                          " fail: [^\n]*package\\.queuelen[^\n]*"));
  testlib::WriteFile(file, R"({"transfer":{"token":"s3cr3tTokn)");
  EXPECT_EXIT(LoadConfig(file, true), ::testing::ExitedWithCode(1),
              consoleLine("\\[ERROR\\]\\[config\\]\\[LoadConfig\\] parse config file: " + file +
                          " fail: [^\n]*missing closing quote"));
}

TEST_F(LoadConfigTest, SuccessPublishesTheWholeRecordAndReplacesRuntimeValues) {
  std::string file = path("cfg.json");
  testlib::WriteFile(file, R"({"zk":"127.0.0.1:2181","package":{"queuelen":10}})");
  Update([](GlobalConfig& c) { c.ip = "10.9.9.9"; });

  ::testing::internal::CaptureStderr();
  LoadConfig(file, true);
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, ::testing::MatchesRegex(consoleLine(
                           "\\[INFO\\]\\[config\\]\\[LoadConfig\\] read config file: " + file +
                           " success")));
  EXPECT_EQ(ConfigFile(), file);
  auto c = Get();
  EXPECT_EQ(c->ip, "");  // the resolved address is not carried over a reload
  EXPECT_EQ(c->package.queuelen, 10);

  testlib::WriteFile(file, R"({"zk":"127.0.0.1:2182"})");
  ::testing::internal::CaptureStderr();
  LoadConfig(file, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Get()->zk, "127.0.0.1:2182");
  EXPECT_FALSE(Get()->package.present);
  EXPECT_EQ(c->zk, "127.0.0.1:2181");  // an earlier snapshot never changes
}

TEST(ConfigPublication, ReadersSeeWholeRecordsWhileWritersChangeSingleValues) {
  GlobalConfig start;
  start.transfer.interval = 0;
  start.interval.net = 0;
  Set(start);
  std::atomic<bool> done{false};
  std::atomic<int64_t> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto c = Get();
        // Every writer changes both values in one step: a published record has them equal.
        if (c->interval.net != c->transfer.interval) torn.fetch_add(1);
      }
    });
  }
  std::thread a([] {
    for (int i = 0; i < 2000; ++i) Update([](GlobalConfig& c) { c.transfer.interval++; c.interval.net++; });
  });
  std::thread b([] {
    for (int i = 0; i < 2000; ++i) Update([](GlobalConfig& c) { c.transfer.interval++; c.interval.net++; });
  });
  a.join();
  b.join();
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
  // No update was lost between the two writers.
  EXPECT_EQ(Get()->transfer.interval, 4000);
  EXPECT_EQ(Get()->interval.net, 4000);
}

}  // namespace
}  // namespace agent::config
