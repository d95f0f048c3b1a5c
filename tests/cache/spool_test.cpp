// The spool writer and the listing of eligible files.
#include "cache/spool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cache/spool_record.h"
#include "fake_delivery.h"
#include "testlib/process.h"

namespace agent::cache {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

size_t LineCount(const std::string& path) {
  const std::string text = testlib::ReadFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

void Touch(const std::string& path, const std::string& text = "") {
  std::ofstream(path) << text;
}

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg.datadir = tmp / "spool/main";
    cfg.splittime = 60;
    cfg.retentiontime = 600;
    cfg.Publish();
  }
  testlib::TempDir tmp;
  DeliveryConfig cfg;
  std::atomic<int64_t> now{1000};
  Spool spool{[this] { return now.load(); }};
};

TEST_F(SpoolTest, FileCollectsBatchesForSplittimeThenANewOneIsCreated) {
  spool.startToStore(TestBatch(0, 3), cfg.datadir);  // creates the directory and file 1000
  now = 1060;                                        // 60 s later: same file
  spool.startToStore(TestBatch(3, 2), cfg.datadir);
  now = 1061;                                        // older than splittime: a new file
  spool.startToStore(TestBatch(5, 1), cfg.datadir);

  EXPECT_EQ(Names(cfg.datadir), (std::vector<std::string>{"1000", "1061"}));
  EXPECT_EQ(LineCount(cfg.datadir + "/1000"), 5u);
  EXPECT_EQ(LineCount(cfg.datadir + "/1061"), 1u);
  EXPECT_EQ(spool.StoreTimeStamp(), 1061);

  // The records are the batches in order, one per line.
  std::istringstream in(testlib::ReadFile(cfg.datadir + "/1000"));
  std::string line;
  for (int i = 0; i < 5 && std::getline(in, line); ++i) {
    const common::Result<MetricValue> read = DecodeSpoolRecord(line);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(read->SerializeAsString(), TestValue(i).SerializeAsString());
  }
}

TEST_F(SpoolTest, AfterARestartAYoungFileOfThePreviousRunIsReused) {
  fs::create_directories(cfg.datadir);
  Touch(cfg.datadir + "/970", "{}\n");
  spool.startToStore(TestBatch(0, 2), cfg.datadir);
  EXPECT_EQ(Names(cfg.datadir), std::vector<std::string>{"970"});
  EXPECT_EQ(LineCount(cfg.datadir + "/970"), 3u);
  EXPECT_EQ(spool.StoreTimeStamp(), 0) << "reusing a file does not change the current stamp";
}

TEST_F(SpoolTest, DirectoryWithoutNumericNamesGetsAFileNamedByTheCurrentTime) {
  fs::create_directories(cfg.datadir);
  Touch(cfg.datadir + "/notes.txt");
  spool.startToStore(TestBatch(0, 1), cfg.datadir);
  EXPECT_EQ(Names(cfg.datadir), (std::vector<std::string>{"1000", "notes.txt"}));
  EXPECT_EQ(LineCount(cfg.datadir + "/1000"), 1u);
}

TEST_F(SpoolTest, ADirectoryNamedLikeAYoungFileIsNeverAppendedTo) {
  fs::create_directories(cfg.datadir + "/990");
  spool.startToStore(TestBatch(0, 2), cfg.datadir);
  EXPECT_EQ(Names(cfg.datadir), (std::vector<std::string>{"1000", "990"}));
  EXPECT_EQ(LineCount(cfg.datadir + "/1000"), 2u) << "the batch is not lost";
  EXPECT_TRUE(fs::is_empty(cfg.datadir + "/990"));
}

TEST_F(SpoolTest, MainAndGraySpoolsShareTheCurrentStamp) {
  const std::string gray = tmp / "spool/gray";
  spool.startToStore(TestBatch(0, 1), cfg.datadir);
  now = 1010;
  spool.startToStore(TestBatch(0, 1), gray);
  EXPECT_EQ(Names(gray), std::vector<std::string>{"1000"});
}

TEST_F(SpoolTest, ListingDeletesExpiredFilesAndSkipsYoungOrBusyOnes) {
  cfg.retentiontime = 1200;
  cfg.Publish();
  fs::create_directories(cfg.datadir);
  for (const char* name : {"300", "950", "1900", "1920", "1990", "junk"}) {
    Touch(cfg.datadir + "/" + name);
  }
  now = 2000;
  spool.FileStates().Set("1920", true, now);  // being appended to
  const std::vector<SpoolFile> files = spool.getFileNameArr(cfg.datadir, now);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].stamp, 950);  // oldest first
  EXPECT_EQ(files[1].stamp, 1900);
  EXPECT_EQ(Names(cfg.datadir),
            (std::vector<std::string>{"1900", "1920", "1990", "950", "junk"}))
      << "300 is older than the retention time; junk is not a spool file and stays";
}

TEST_F(SpoolTest, RetentionNotAboveSplittimeDeletesEveryFileBeforeItIsEligible) {
  cfg.retentiontime = 60;
  cfg.Publish();
  fs::create_directories(cfg.datadir);
  for (const char* name : {"1900", "1939", "1940", "1941"}) Touch(cfg.datadir + "/" + name);
  now = 2000;
  EXPECT_TRUE(spool.getFileNameArr(cfg.datadir, now).empty());
  EXPECT_EQ(Names(cfg.datadir), (std::vector<std::string>{"1940", "1941"}));
}

TEST_F(SpoolTest, StampNames) {
  EXPECT_EQ(ParseStamp("1700000000"), 1700000000);
  EXPECT_EQ(ParseStamp("+12"), 12);
  EXPECT_EQ(ParseStamp("-3"), -3);
  EXPECT_EQ(ParseStamp("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"", "+", "12a", "1.5", " 1", "9223372036854775808", "tmp"}) {
    EXPECT_FALSE(ParseStamp(bad)) << bad;
  }
}

}  // namespace
}  // namespace agent::cache
