// The spool writer and the listing of eligible files.
#include "cache/spool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cache/counters.h"
#include "cache/spool_record.h"
#include "fake_delivery.h"
#include "spool_files.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::cache {
namespace {

namespace fs = std::filesystem;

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

// A filesystem of `capacity` bytes that holds the spool files of `dir` and `other` bytes more.
SpaceProbe FakeFilesystem(const std::string& dir, uint64_t capacity, uint64_t other = 0) {
  return [dir, capacity, other](const std::string&) -> common::Result<FsSpace> {
    const auto used = static_cast<uint64_t>(MeasureSpool(dir).bytes) + other;
    return FsSpace{capacity, capacity - std::min(used, capacity)};
  };
}

const SpaceProbe kNoProbe = [](const std::string&) -> common::Result<FsSpace> {
  return common::Failure("statvfs: not available");
};

TEST_F(SpoolTest, MakeRoomRemovesTheOldestFilesFirstUntilTheWriteFitsTheSize) {
  const std::string dir = cfg.datadir;
  fs::create_directories(dir);
  WriteLines(dir + "/100", 3, 10);
  WriteLines(dir + "/200", 2, 10);
  WriteLines(dir + "/300", 1, 10);  // the file written to
  Touch(dir + "/notes", std::string(500, 'n'));
  const int64_t dropped = SpoolDroppedNum().load();
  const size_t mark = testlib::LogCapture::Get().Mark();

  // 60 + 15 bytes would pass 70: the oldest file goes, then 30 + 15 fits.
  EXPECT_EQ(MakeRoom(dir, "300", 15, {70, 0}, kNoProbe), 3);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"200", "300", "notes"}));
  const std::string logged = testlib::LogCapture::Get().Since(mark);
  EXPECT_NE(logged.find("[WARN][cache][makeRoom] removed spool file " + dir +
                        "/100 to make room, 3 values dropped"),
            std::string::npos)
      << logged;

  // Room for 100 bytes cannot be had: every older file goes, the file written to stays.
  EXPECT_EQ(MakeRoom(dir, "300", 100, {70, 0}, kNoProbe), 2);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"300", "notes"}));
  EXPECT_EQ(SpoolDroppedNum().load() - dropped, 5);
  double gauge = -1;
  ASSERT_TRUE(SpoolDroppedValues()->Get({}, gauge));
  EXPECT_EQ(gauge, static_cast<double>(SpoolDroppedNum().load()));

  // Within the bound, or without bounds, nothing goes.
  WriteLines(dir + "/400", 1, 10);
  EXPECT_EQ(MakeRoom(dir, "400", 50, {70, 0}, kNoProbe), 0);
  EXPECT_EQ(MakeRoom(dir, "400", 1000, {0, 0}, kNoProbe), 0);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"300", "400", "notes"}));
}

TEST_F(SpoolTest, MakeRoomKeepsTheFreeSpaceFloor) {
  const std::string dir = cfg.datadir;
  fs::create_directories(dir);
  WriteLines(dir + "/100", 40, 10);
  WriteLines(dir + "/200", 30, 10);
  WriteLines(dir + "/300", 10, 10);
  // 1000 bytes with a floor of 10 %: 200 bytes free, of which 100 may be written.
  const SpaceProbe fs1000 = FakeFilesystem(dir, 1000);
  EXPECT_EQ(MakeRoom(dir, "300", 100, {0, 10}, fs1000), 0);
  EXPECT_EQ(MakeRoom(dir, "300", 150, {0, 10}, fs1000), 40);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"200", "300"}));
  // Both bounds: the tighter one decides.
  EXPECT_EQ(MakeRoom(dir, "300", 150, {300, 10}, fs1000), 30);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"300"}));
  // A filesystem whose room cannot be read leaves the floor unchecked.
  WriteLines(dir + "/400", 10, 10);
  EXPECT_EQ(MakeRoom(dir, "400", 100000, {0, 10}, kNoProbe), 0);
}

// Other data below the floor: removing spool files helps only when it can reach the floor.
TEST_F(SpoolTest, MakeRoomDropsNothingForAFloorItCannotReach) {
  const std::string dir = cfg.datadir;
  fs::create_directories(dir);
  WriteLines(dir + "/100", 20, 10);
  WriteLines(dir + "/300", 10, 10);
  // 1000 bytes, 650 of other data: 50 free, and 200 more at most from the spool, short of the
  // 250 to write plus the floor of 100.
  EXPECT_EQ(MakeRoom(dir, "300", 250, {0, 10}, FakeFilesystem(dir, 1000, 650)), 0);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"100", "300"}));
  // The size bound still holds.
  EXPECT_EQ(MakeRoom(dir, "300", 250, {400, 10}, FakeFilesystem(dir, 1000, 650)), 20);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"300"}));
  // 450 of other data: 250 free, and the oldest file's 200 reach the floor.
  WriteLines(dir + "/100", 20, 10);
  EXPECT_EQ(MakeRoom(dir, "300", 250, {0, 10}, FakeFilesystem(dir, 1000, 450)), 20);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"300"}));
}

// The configured bounds (in MiB and percent) apply to every append.
TEST_F(SpoolTest, AppendsRemoveOldFilesToStayWithinTheConfiguredBounds) {
  fs::create_directories(cfg.datadir);
  WriteLines(cfg.datadir + "/500", 1024, 1024);  // 1 MiB
  WriteLines(cfg.datadir + "/600", 10, 100);
  spool.startToStore(TestBatch(0, 3), cfg.datadir);  // 0 means no bound
  EXPECT_EQ(Names(cfg.datadir), (std::vector<std::string>{"1000", "500", "600"}));

  cfg.maxSizeMb = 1;
  cfg.Publish();
  spool.startToStore(TestBatch(3, 3), cfg.datadir);
  EXPECT_EQ(Names(cfg.datadir), (std::vector<std::string>{"1000", "600"}));
  EXPECT_EQ(LineCount(cfg.datadir + "/1000"), 6u);

  // A filesystem of 2 MiB at its 50 % floor.
  cfg.maxSizeMb = 0;
  cfg.minFreePercent = 50;
  cfg.Publish();
  Spool floored([this] { return now.load(); }, FakeFilesystem(cfg.datadir, 2 << 20));
  WriteLines(cfg.datadir + "/550", 1024, 1024);
  floored.startToStore(TestBatch(6, 1), cfg.datadir);
  EXPECT_EQ(Names(cfg.datadir), (std::vector<std::string>{"1000", "600"}));
  EXPECT_EQ(LineCount(cfg.datadir + "/1000"), 7u);
}

TEST(SpoolSync, FlushesWhatWasWrittenAtMostOnceASecond) {
  testlib::TempDir tmp;
  for (const char* name : {"a", "b"}) Touch(tmp / name, "x\n");
  std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
  SpoolSync sync([&] { return t; });
  EXPECT_FALSE(sync.FlushIfDue()) << "nothing written";
  sync.Written(tmp / "a", tmp.path());
  EXPECT_TRUE(sync.FlushIfDue());
  EXPECT_EQ(sync.Pending(), 0u);

  t += std::chrono::milliseconds(500);
  sync.Written(tmp / "b", tmp.path());
  EXPECT_FALSE(sync.FlushIfDue());
  t += std::chrono::milliseconds(499);
  sync.Written(tmp / "a", tmp.path());
  EXPECT_FALSE(sync.FlushIfDue());
  EXPECT_EQ(sync.Pending(), 3u);
  t += std::chrono::milliseconds(1);
  EXPECT_TRUE(sync.FlushIfDue());
  EXPECT_EQ(sync.Pending(), 0u);
  EXPECT_EQ(sync.Flushes(), 2);

  // A file delivered and deleted meanwhile needs nothing.
  sync.Written(tmp / "gone");
  t += std::chrono::seconds(1);
  EXPECT_TRUE(sync.FlushIfDue());
}

// Appends flush to the disk only with spill_seconds above 0.
TEST_F(SpoolTest, AppendsFlushToTheDiskOnlyWhenSpilling) {
  std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
  Spool timed([this] { return now.load(); }, StatFsSpace, [&] { return t; });
  timed.startToStore(TestBatch(0, 1), cfg.datadir);
  timed.FlushIfDue();
  EXPECT_EQ(timed.Flushes(), 0);

  cfg.spillSeconds = 5;
  cfg.Publish();
  timed.startToStore(TestBatch(1, 1), cfg.datadir);
  EXPECT_EQ(timed.Flushes(), 1);
  timed.startToStore(TestBatch(2, 1), cfg.datadir);
  timed.FlushIfDue();
  EXPECT_EQ(timed.Flushes(), 1) << "within the second";
  t += std::chrono::seconds(1);
  timed.FlushIfDue();
  EXPECT_EQ(timed.Flushes(), 2) << "the write left pending is flushed a second later";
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
