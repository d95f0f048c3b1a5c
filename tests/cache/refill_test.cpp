// The spool refill: order, batching, deletion, directions, failures and persistent retry.
#include "cache/refill.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cache/counters.h"
#include "cache/spool_record.h"
#include "fake_delivery.h"
#include "grpc/transfer_stats.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fake clock reads this value, and every spool file is named by subtracting its age from it,
// so ages, not absolute times, decide which files are eligible and their order.
constexpr int64_t kNow = 1700000000;

// Writes a spool file of `count` records numbered from `from`, plus optional extra lines.
void WriteSpoolFile(const std::string& path, int from, int count,
                    const std::vector<std::string>& extra = {}) {
  // The whole file is built in memory, one record per line, and extra lines are added raw after
  // the records so malformed content sits behind valid values.
  std::string text;
  for (const MetricValue& v : TestBatch(from, count)) {
    AppendSpoolRecord(v, text);
    text += '\n';
  }
  for (const std::string& line : extra) text += line + "\n";
  // Parent directories are created so a test can write into a spool directory that does not exist
  // yet.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// Tests compare only the shape of the batching, e.g. 2500 records give {1000, 1000, 500}.
std::vector<size_t> Sizes(const std::vector<Batch>& batches) {
  std::vector<size_t> sizes;
  for (const Batch& b : batches) sizes.push_back(b.size());
  return sizes;
}

class RefillTest : public ::testing::Test {
 protected:
  // The spool's clock reads fake.now, so with splittime 60 a file named less than 60 seconds
  // before kNow is still too young to refill.
  void SetUp() override {
    testlib::LogCapture::Get();
    cfg.datadir = tmp / "data";
    cfg.datadirgray = tmp / "datagray";
    cfg.splittime = 60;
    cfg.retentiontime = 3600;
    cfg.Publish();
    fake.now = kNow;
    grpc::ResetTransferStats();
  }
  // File(100) is datadir followed by "/" and kNow - 100, the name of a file written 100 seconds
  // before the fake now.
  std::string File(int64_t age) { return cfg.datadir + "/" + std::to_string(kNow - age); }

  testlib::TempDir tmp;
  DeliveryConfig cfg;
  FakeDelivery fake;
  Spool spool{[this] { return fake.now.load(); }};
  Refill refill{spool, fake.Make()};
};

TEST_F(RefillTest, FileIsSentInBatchesOfAThousandThenDeleted) {
  WriteSpoolFile(File(100), 0, 2500);
  EXPECT_EQ(refill.RunPass({}, cfg.datadir), 1);
  const std::vector<Batch> sent = fake.Transfer();
  EXPECT_EQ(Sizes(sent), (std::vector<size_t>{1000, 1000, 500}));
  // The last value of the last batch being record 2499 shows the file is read in order with
  // nothing lost between batches.
  EXPECT_EQ(sent[2].back().SerializeAsString(), TestValue(2499).SerializeAsString());
  EXPECT_FALSE(fs::exists(File(100)));
  // Every batch succeeds at its first attempt, so each retry number is 0.
  EXPECT_EQ(fake.Retries(), (std::vector<int>{0, 0, 0}));
  // A pause after each delivered batch, and two after the file (seconds, then milliseconds).
  const auto pauses = fake.Pauses();
  ASSERT_EQ(pauses.size(), 4u);
  for (auto p : pauses) EXPECT_LT(p, 33s);
  EXPECT_LT(pauses[3], 1000ms);
}

TEST_F(RefillTest, NewestFileFirstAndBadLinesAreCountedAndSkipped) {
  WriteSpoolFile(File(300), 0, 2);
  WriteSpoolFile(File(200), 10, 1, {"not json", R"({"Timestamp":1.5})"});
  // Age 30 is under splittime 60, so this file is neither sent nor deleted.
  WriteSpoolFile(File(30), 20, 1);  // too young
  const int64_t failedBefore = UnmarshalFailedNum().load();
  const size_t mark = testlib::LogCapture::Get().Mark();

  // The file of age 200 is newer and goes first as a batch of one; the two bad lines in it are
  // counted, not sent, then the file of age 300 follows as a batch of two.
  EXPECT_EQ(refill.RunPass({}, cfg.datadir), 2);
  const std::vector<Batch> sent = fake.Transfer();
  ASSERT_EQ(Sizes(sent), (std::vector<size_t>{1, 2}));
  EXPECT_EQ(sent[0][0].metric(), "m10");
  EXPECT_EQ(UnmarshalFailedNum().load() - failedBefore, 2);
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                "[receiver][ReadThroughBuff] unmarshal failed, content: not json, err="),
            std::string::npos);
  // LatestFileName holds the stamp of the newest eligible file, not the too-young one.
  EXPECT_EQ(spool.LatestFileName.load(), kNow - 200);
  EXPECT_TRUE(fs::exists(File(30)));
}

TEST_F(RefillTest, DirectionFollowsThePathText) {
  struct Case {
    std::string dir;
    bool gray;
  };
  // The gray direction is chosen from the text of the path alone, whichever configured directory
  // it really is.
  const Case cases[] = {
      {tmp / "spool-main", false},
      {tmp / "spool-main-gray", true},   // a main directory whose path says gray
      {tmp / "secondary", false},        // a gray directory whose path does not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // A fresh fake per case keeps the counts of one case out of the next; the spool is shared.
    FakeDelivery local;
    local.now = kNow;
    Refill r(spool, local.Make());
    WriteSpoolFile(c.dir + "/" + std::to_string(kNow - 100), 0, 3);
    EXPECT_EQ(r.RunPass({}, c.dir), 1);
    EXPECT_EQ(local.Gray().size(), c.gray ? 1u : 0u);
    EXPECT_EQ(local.Transfer().size(), c.gray ? 0u : 1u);
  }
}

TEST_F(RefillTest, PersistentRetryGivesUpWhenANewerFileAppearsAndKeepsTheFile) {
  WriteSpoolFile(File(500), 0, 5);
  WriteSpoolFile(File(400), 5, 5);
  // Every transfer fails, so the newest eligible file, age 400, is retried and never delivered.
  fake.transferResult = [](int) { return common::Failure("UNAVAILABLE: down"); };
  int pauses = 0;
  fake.onPause = [&](std::chrono::milliseconds) {
    // While the persistent retry waits, a newer file becomes eligible.
    if (++pauses == 6) WriteSpoolFile(File(100), 10, 1);
  };
  EXPECT_EQ(refill.RunPass({}, cfg.datadir), 0);
  // Three attempts, then persistent retries (three attempts each) until the newer file shows up.
  EXPECT_EQ(Sizes(fake.Transfer()), std::vector<size_t>(9, 5));
  // One round of three attempts followed by two persistent rounds; each round counts retries 1 and
  // 2, which gives the six in TransferRetryNum.
  EXPECT_EQ(fake.Retries(), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(grpc::TransferRetryNum().load(), 6);
  EXPECT_TRUE(fs::exists(File(400)));
  EXPECT_TRUE(fs::exists(File(500))) << "the pass stops at the first file not delivered";

  // The next pass starts again from the newest file, and the transfer is back.
  fake.transferResult = [](int) { return common::Status(); };
  fake.onPause = nullptr;
  // With the transfer back, the pass delivers the three files, including the newer one that
  // stopped the retry, and leaves the directory empty.
  EXPECT_EQ(refill.RunPass({}, cfg.datadir), 3);
  EXPECT_TRUE(fs::is_empty(cfg.datadir));
}

TEST_F(RefillTest, PersistentRetryDeliversOnceTheTransferIsBack) {
  WriteSpoolFile(File(100), 0, 4);
  // Calls 0 to 3 fail: the first round of three, then the first attempt of the persistent retry;
  // call 4 succeeds, hence five transfers.
  fake.transferResult = [](int call) {
    return call < 4 ? common::Failure("UNAVAILABLE: down") : common::Status();
  };
  EXPECT_EQ(refill.RunPass({}, cfg.datadir), 1);
  EXPECT_EQ(fake.Transfer().size(), 5u);
  EXPECT_FALSE(fs::exists(File(100)));
}

TEST_F(RefillTest, GrayRefillCountsGrayRetries) {
  const std::string file = cfg.datadirgray + "/" + std::to_string(kNow - 100);
  WriteSpoolFile(file, 0, 2);
  // The first gray attempt fails and the second succeeds, so only the gray retry counter moves.
  fake.grayResult = [](int call) { return call == 0 ? common::Failure("down") : common::Status(); };
  EXPECT_EQ(refill.RunPass({}, cfg.datadirgray), 1);
  EXPECT_EQ(fake.Gray().size(), 2u);
  EXPECT_EQ(grpc::TransferGrayRetryNum().load(), 1);
  EXPECT_EQ(grpc::TransferRetryNum().load(), 0);
}

TEST_F(RefillTest, AStopEndsThePassAndKeepsTheFile) {
  WriteSpoolFile(File(100), 0, 3);
  fake.transferResult = [](int) { return common::Failure("down"); };
  std::stop_source stop;
  // The stop arrives at the first pause after a failed attempt, so the pass delivers nothing and
  // the file remains for a later pass.
  fake.onPause = [&](std::chrono::milliseconds) { stop.request_stop(); };
  EXPECT_EQ(refill.RunPass(stop.get_token(), cfg.datadir), 0);
  EXPECT_TRUE(fs::exists(File(100)));
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Searching again from at + 1 also counts overlapping occurrences.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(RefillTest, AFileWhoseReadsKeepFailingIsPassedOverAndReportedOnce) {
  // Reading this process's memory at offset 0 fails with EIO on every read.
  const int probe = ::open("/proc/self/mem", O_RDWR);
  // Where the memory file cannot be opened, for example under a sandbox, the read failures this
  // test relies on cannot happen.
  if (probe < 0) GTEST_SKIP() << "/proc/self/mem cannot be opened here";
  ::close(probe);
  fs::create_directories(cfg.datadir);
  WriteSpoolFile(File(300), 0, 1);
  fs::create_symlink("/proc/self/mem", File(100));
  const size_t mark = testlib::LogCapture::Get().Mark();

  // The first pass hits the read errors on the newer link, passes over it and delivers the older
  // file; the second pass finds only the link and must not log its errors again.
  EXPECT_EQ(refill.RunPass({}, cfg.datadir), 1);
  EXPECT_EQ(refill.RunPass({}, cfg.datadir), 0);
  EXPECT_TRUE(fs::is_symlink(File(100))) << "the unreadable file stays";
  EXPECT_FALSE(fs::exists(File(300))) << "the older file behind it is delivered";
  EXPECT_EQ(Sizes(fake.Transfer()), (std::vector<size_t>{1}));
  const std::string log = testlib::LogCapture::Get().Since(mark);
  EXPECT_EQ(Count(log, "[cache][ReadThroughBuff]  read file err:"),
            static_cast<size_t>(Refill::kMaxReadErrors))
      << "the errors of the first pass only";
}

TEST_F(RefillTest, EntriesThatAreNotFilesAreReportedOnceAndNeverJamTheRefill) {
  // A directory and a dangling link carry names of newer stamps than the real file, so they are
  // met before it.
  fs::create_directories(File(100));                 // a directory named like a newer stamp
  testlib::WriteFile(File(100) + "/inside", "kept");
  fs::create_symlink(tmp / "nowhere", File(150));     // a dangling link
  WriteSpoolFile(File(300), 0, 2);
  const size_t mark = testlib::LogCapture::Get().Mark();

  EXPECT_EQ(refill.RunPass({}, cfg.datadir), 1);
  EXPECT_EQ(Sizes(fake.Transfer()), (std::vector<size_t>{2}));
  EXPECT_FALSE(fs::exists(File(300)));
  // Later passes, also past the retention time: nothing is deleted and nothing logged again.
  for (int64_t now : {kNow, kNow + 1, kNow + cfg.retentiontime + 1000}) {
    fake.now = now;
    EXPECT_EQ(refill.RunPass({}, cfg.datadir), 0);
  }
  EXPECT_TRUE(fs::exists(File(100) + "/inside"));
  EXPECT_TRUE(fs::is_symlink(File(150)));
  std::string log = testlib::LogCapture::Get().Since(mark);
  EXPECT_EQ(Count(log, "[cache][getFileNameArr] Skip entry: " + std::to_string(kNow - 100) +
                           ", err: " + File(100) + ": is a directory (left to the operator)"),
            1u)
      << log;
  EXPECT_EQ(Count(log, "Skip entry: " + std::to_string(kNow - 150) + ", err: stat " + File(150) +
                           ": No such file or directory"),
            1u)
      << log;
  EXPECT_EQ(Count(log, "[cache][ReadThroughBuff]  br err"), 0u);

  // An entry that went away is forgotten: one that comes back is reported again.
  fs::remove_all(File(100));
  EXPECT_EQ(refill.RunPass({}, cfg.datadir), 0);
  fs::create_directories(File(100));
  const size_t again = testlib::LogCapture::Get().Mark();
  EXPECT_EQ(refill.RunPass({}, cfg.datadir), 0);
  log = testlib::LogCapture::Get().Since(again);
  EXPECT_EQ(Count(log, "Skip entry: " + std::to_string(kNow - 100)), 1u) << log;
}

TEST_F(RefillTest, AFileThatCannotBeOpenedIsReportedOnce) {
  const size_t mark = testlib::LogCapture::Get().Mark();
  for (int pass = 0; pass < 3; ++pass) {
    // ReadFile is called directly on a file that does not exist; each call answers Unreadable, but
    // only the first is logged.
    EXPECT_EQ(refill.ReadFile({}, File(100)), Refill::FileOutcome::Unreadable);
  }
  EXPECT_EQ(Count(testlib::LogCapture::Get().Since(mark),
                  "[cache][ReadThroughBuff]  br err: open " + File(100)),
            1u);
}

TEST_F(RefillTest, HostileLinesAreCountedAndSkippedAndTheRestIsDelivered) {
  // 100000 nested arrays exceed the 64-level nesting limit, and the huge line of about 5 MiB
  // exceeds the 1048576-byte line limit; neither may stop the valid lines around them.
  const std::string deep = R"({"Metric":"deep","x":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}";
  const std::string huge = R"({"Metric":")" + std::string(5 << 20, 'h') + R"("})";
  WriteSpoolFile(File(100), 0, 3, {deep, huge, R"({"Metric":"after"})"});
  const int64_t failedBefore = UnmarshalFailedNum().load();
  const size_t mark = testlib::LogCapture::Get().Mark();

  EXPECT_EQ(refill.RunPass({}, cfg.datadir), 1);
  const std::vector<Batch> sent = fake.Transfer();
  // The three records plus the "after" line make one batch of four, so reading continues past both
  // rejected lines.
  ASSERT_EQ(Sizes(sent), (std::vector<size_t>{4}));
  EXPECT_EQ(sent[0].back().metric(), "after");
  EXPECT_EQ(UnmarshalFailedNum().load() - failedBefore, 2);
  const std::string log = testlib::LogCapture::Get().Since(mark);
  const std::string quote = "[receiver][ReadThroughBuff] unmarshal failed, content: ";
  // Each rejected line is quoted by its first 256 bytes followed by its full length, which keeps
  // the whole log under 4096 bytes even though the huge line is megabytes long.
  EXPECT_NE(log.find(quote + deep.substr(0, 256) + "... (" + std::to_string(deep.size()) +
                     " bytes), err=parse error at line 1, column 85: nesting deeper than 64 "
                     "levels\n"),
            std::string::npos);
  EXPECT_NE(log.find(quote + huge.substr(0, 256) + "... (" + std::to_string(huge.size()) +
                     " bytes), err=line too long: " + std::to_string(huge.size()) +
                     " bytes (at most 1048576)\n"),
            std::string::npos);
  EXPECT_LT(log.size(), 4096u) << "no log line quotes more than a short prefix";
}

}  // namespace
}  // namespace agent::cache
