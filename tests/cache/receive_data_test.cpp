// The batcher: attempts and spooling, the back-off windows, the gray cluster, the consumer and
// flush tasks, and the stop that spools what is pending.
#include "cache/receive_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <set>
#include <sstream>
#include <thread>

#include "cache/counters.h"
#include "fake_delivery.h"
#include "grpc/transfer_stats.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// Number of spool records in every file of `dir`.
size_t SpooledRecords(const std::string& dir) {
  if (!fs::exists(dir)) return 0;
  size_t lines = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string text = testlib::ReadFile(entry.path());
    lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  return lines;
}

// The spool records in every file of `dir`, one per line.
std::vector<std::string> SpooledLines(const std::string& dir) {
  std::vector<std::string> lines;
  if (!fs::exists(dir)) return lines;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::istringstream text(testlib::ReadFile(entry.path()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  return lines;
}

// Number of overflow lines logged since `mark`.
size_t OverflowLines(size_t mark) {
  const std::string logged = testlib::LogCapture::Get().Since(mark);
  const std::string line = "[cache][StoreMetricValue] receiveQueue len exceed!";
  size_t lines = 0;
  for (size_t at = 0; (at = logged.find(line, at)) != std::string::npos; at += line.size()) {
    ++lines;
  }
  return lines;
}

std::pair<int64_t, int64_t> Pair(int64_t start, int64_t length) { return {start, length}; }

const common::Status kDown = common::Failure("UNAVAILABLE: connection refused");

class ReceiveDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testlib::LogCapture::Get();
    cfg.datadir = tmp / "data";
    cfg.datadirgray = tmp / "datagray";
    cfg.enabled = false;
    cfg.Publish();
    grpc::ResetTransferStats();
  }
  // One batch of one value through sendData at time `now`.
  void SendOne(int64_t now) {
    fake.now = now;
    rd.appendData(TestValue(0));
    rd.sendData();
  }
  void SendSet(int64_t now) {
    for (int i = 0; i < 10; ++i) SendOne(now);
  }
  std::pair<int64_t, int64_t> Window() {
    return {rd.Backoff().Transfer.StartSleepTime.load(), rd.Backoff().Transfer.SleepTime.load()};
  }
  std::pair<int64_t, int64_t> GrayWindow() {
    return {rd.Backoff().Gray.StartSleepTime.load(), rd.Backoff().Gray.SleepTime.load()};
  }

  testlib::TempDir tmp;
  DeliveryConfig cfg;
  FakeDelivery fake;
  Spool spool{[this] { return fake.now.load(); }};
  ReceiveData rd{100, spool, fake.Make()};
};

TEST_F(ReceiveDataTest, ThreeFailedAttemptsSpoolTheBatchWhenResendIsEnabled) {
  cfg.enabled = true;
  cfg.Publish();
  fake.transferResult = [](int) { return kDown; };
  const size_t mark = testlib::LogCapture::Get().Mark();
  for (int i = 0; i < 4; ++i) rd.appendData(TestValue(i));
  rd.sendData();

  EXPECT_EQ(fake.Retries(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(grpc::TransferRetryNum().load(), 2);
  const auto pauses = fake.Pauses();
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_LT(pauses[0], 5s);
  EXPECT_LT(pauses[1], 30s);
  EXPECT_EQ(SpooledRecords(cfg.datadir), 4u);
  EXPECT_EQ(rd.ItemsSize(), 0u);
  const std::string logged = testlib::LogCapture::Get().Since(mark);
  EXPECT_NE(logged.find("[cache][sendData] ReceiveData\xef\xbc\x8c sender to transfer failed, "
                        "retry  2"),
            std::string::npos)
      << logged;

  // With resend disabled the batch is dropped after its attempts.
  cfg.enabled = false;
  cfg.Publish();
  rd.appendData(TestValue(9));
  rd.sendData();
  EXPECT_EQ(SpooledRecords(cfg.datadir), 4u);
}

TEST_F(ReceiveDataTest, SuccessAtTheSecondAttemptCountsOneFailureAndOneSuccess) {
  fake.transferResult = [](int call) { return call == 0 ? kDown : common::Status(); };
  rd.appendData(TestValue(0));
  rd.sendData();
  EXPECT_EQ(rd.Backoff().FailedCount.load(), 1);
  EXPECT_EQ(rd.Backoff().SuccessCount.load(), 1);
  EXPECT_EQ(rd.Backoff().ReqCount.load(), 1);
}

TEST_F(ReceiveDataTest, BackoffWindowGrows30To300AndOneSuccessEndsIt) {
  fake.transferResult = [](int) { return kDown; };
  SendSet(1000);
  EXPECT_EQ(fake.Transfer().size(), 30u);
  EXPECT_EQ(Window(), Pair(1000, 30));

  // Inside the window: straight to the spool, even with resend disabled, no attempt.
  SendOne(1029);
  EXPECT_EQ(fake.Transfer().size(), 30u);
  EXPECT_EQ(SpooledRecords(cfg.datadir), 1u);

  // Each further set of failing batches after the window lengthens it.
  // (From here on each set of ten holds nine failing batches and, after the evaluation that
  // opens the next window, one batch spooled inside it.)
  SendSet(1031);
  EXPECT_EQ(Window(), Pair(1031, 60));
  SendSet(1092);
  EXPECT_EQ(Window(), Pair(1092, 120));
  SendSet(1213);
  EXPECT_EQ(Window(), Pair(1213, 300));
  SendSet(1514);
  EXPECT_EQ(Window(), Pair(1514, 300));

  // One successful attempt in a set closes the window.
  const int calls = static_cast<int>(fake.Transfer().size());
  fake.transferResult = [calls](int call) { return call == calls ? common::Status() : kDown; };
  SendSet(1815);
  EXPECT_EQ(Window(), Pair(0, 0));
  EXPECT_EQ(GrayWindow(), Pair(0, 0));
}

TEST_F(ReceiveDataTest, EveryBatchReachesBothClustersWithAGrayCluster) {
  cfg.gray = "transfergray";
  cfg.Publish();
  for (int b = 0; b < 3; ++b) {
    rd.appendData(TestValue(2 * b));
    rd.appendData(TestValue(2 * b + 1));
    rd.sendData();
  }
  const auto main = fake.Transfer();
  const auto gray = fake.Gray();
  ASSERT_EQ(main.size(), 3u);
  ASSERT_EQ(gray.size(), 3u);
  for (size_t b = 0; b < 3; ++b) {
    ASSERT_EQ(gray[b].size(), 2u);
    EXPECT_EQ(gray[b][0].SerializeAsString(), main[b][0].SerializeAsString());
    EXPECT_EQ(gray[b][1].SerializeAsString(), main[b][1].SerializeAsString());
  }
}

TEST_F(ReceiveDataTest, GrayClusterHasItsOwnRetriesSpoolAndWindow) {
  cfg.gray = "transfergray";
  cfg.enabled = true;
  cfg.Publish();
  fake.grayResult = [](int) { return kDown; };
  SendSet(1000);
  EXPECT_EQ(fake.Gray().size(), 30u);
  EXPECT_EQ(grpc::TransferGrayRetryNum().load(), 20);
  EXPECT_EQ(grpc::TransferRetryNum().load(), 0);
  EXPECT_EQ(SpooledRecords(cfg.datadirgray), 10u);
  EXPECT_EQ(SpooledRecords(cfg.datadir), 0u);
  EXPECT_EQ(GrayWindow(), Pair(1000, 30));
  EXPECT_EQ(Window(), Pair(0, 0));

  // Inside the gray window: the transfer cluster is still tried, the gray one is spooled.
  testing::internal::CaptureStdout();
  SendOne(1010);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "===>[gray] reqNum: 1, success: 0, failed: 0, StartSleepTime: 1000, "
                 "sleep time: 30\n");
  EXPECT_EQ(fake.Transfer().size(), 11u);
  EXPECT_EQ(fake.Gray().size(), 30u);
  EXPECT_EQ(SpooledRecords(cfg.datadirgray), 11u);
}

TEST_F(ReceiveDataTest, WithoutAGrayClusterNothingGoesThere) {
  cfg.enabled = true;
  cfg.Publish();
  fake.transferResult = [](int) { return kDown; };
  SendSet(1000);
  EXPECT_TRUE(fake.Gray().empty());
  EXPECT_EQ(grpc::TransferGrayRetryNum().load(), 0);
  EXPECT_EQ(rd.Backoff().FailedCountGray.load(), 0);
  EXPECT_FALSE(fs::exists(cfg.datadirgray));
}

const common::Status kTimedOut = common::Failure("DEADLINE_EXCEEDED: Deadline Exceeded");

// The metric names of every value sent to the transfer cluster.
std::multiset<std::string> SentMetrics(FakeDelivery& fake) {
  std::multiset<std::string> names;
  for (const Batch& batch : fake.Transfer()) {
    for (const MetricValue& v : batch) names.insert(v.metric());
  }
  return names;
}

// What the queue holds goes to both spools once the newest attempt to the transfer cluster
// failed (whatever the gray cluster did); the next successful attempt stops it, and a spilled
// value is never sent from memory.
TEST_F(ReceiveDataTest, SpillMovesTheQueueToTheSpoolsWhileTheNewestAttemptFailed) {
  cfg.enabled = true;
  cfg.gray = "transfergray";
  cfg.spillSeconds = 5;
  cfg.Publish();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rd.Put(TestValue(i)));
  EXPECT_FALSE(rd.SpillDue()) << "no attempt yet";

  fake.transferResult = [](int call) { return call == 3 ? common::Status() : kDown; };
  rd.appendData(TestValue(100));
  rd.sendData();
  ASSERT_TRUE(rd.SpillDue());
  const int64_t spilled = SpilledNum().load();
  const size_t mark = testlib::LogCapture::Get().Mark();
  EXPECT_EQ(rd.Spill(), 3u);
  EXPECT_EQ(rd.Queue().Size(), 0u);
  EXPECT_EQ(SpilledNum().load() - spilled, 3);
  EXPECT_EQ(SpooledRecords(cfg.datadir), 4u) << "the failed batch and the three spilled values";
  EXPECT_EQ(SpooledRecords(cfg.datadirgray), 3u) << "the gray cluster took the batch";
  EXPECT_EQ(rd.Spill(), 0u);
  const std::string logged = testlib::LogCapture::Get().Since(mark);
  EXPECT_NE(logged.find("[INFO][cache][spill] 3 values moved to the spool"), std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("[cache][spill] 0 values"), std::string::npos) << "no line for nothing";

  // Either setting at zero turns it off.
  cfg.spillSeconds = 0;
  cfg.Publish();
  EXPECT_FALSE(rd.SpillDue());
  cfg.spillSeconds = 5;
  cfg.enabled = false;
  cfg.Publish();
  EXPECT_FALSE(rd.SpillDue());
  cfg.enabled = true;
  cfg.Publish();

  // The next send succeeds at its first attempt: no more spilling, and what it sends is only
  // what was never spilled.
  ASSERT_TRUE(rd.Put(TestValue(3)));
  rd.appendData(TestValue(4));
  rd.sendData();
  EXPECT_FALSE(rd.SpillDue());
  EXPECT_EQ(rd.Queue().Size(), 1u);
  const std::multiset<std::string> sent = SentMetrics(fake);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sent.count("m" + std::to_string(i)), 0u) << i;
  EXPECT_EQ(sent.count("m4"), 1u);
}

// The spill task, driven through its pauses: a round every spill_seconds, spilling while the
// newest attempt failed, no longer once one succeeded.
TEST_F(ReceiveDataTest, SpillTaskSpillsEachRoundUntilAnAttemptSucceeds) {
  cfg.enabled = true;
  cfg.spillSeconds = 5;
  cfg.Publish();
  fake.transferResult = [](int) { return kDown; };
  SendOne(1000);
  ASSERT_EQ(SpooledRecords(cfg.datadir), 1u);
  const size_t pausesBefore = fake.Pauses().size();

  std::stop_source stop;
  int round = 0;
  fake.onPause = [&](std::chrono::milliseconds) {
    switch (++round) {
      case 1:  // before the first round
        ASSERT_TRUE(rd.Put(TestValue(10)));
        ASSERT_TRUE(rd.Put(TestValue(11)));
        break;
      case 2:
        EXPECT_EQ(SpooledRecords(cfg.datadir), 3u) << "spilled by the first round";
        ASSERT_TRUE(rd.Put(TestValue(12)));
        break;
      case 3:
        EXPECT_EQ(SpooledRecords(cfg.datadir), 4u) << "spilled by the second round";
        fake.transferResult = [](int) { return common::Status(); };
        SendOne(1010);
        ASSERT_TRUE(rd.Put(TestValue(13)));
        break;
      default:
        stop.request_stop();
    }
  };
  rd.RunSpill(stop.get_token());
  EXPECT_EQ(SpooledRecords(cfg.datadir), 4u);
  EXPECT_EQ(rd.Queue().Size(), 1u) << "not spilled after the success";
  const auto pauses = fake.Pauses();
  ASSERT_EQ(pauses.size(), pausesBefore + 4);
  for (size_t i = pausesBefore; i < pauses.size(); ++i) {
    EXPECT_GT(pauses[i], 4s) << i;
    EXPECT_LE(pauses[i], 5s - kSpillSlack) << i;
  }
}

TEST_F(ReceiveDataTest, ValuesOfTimedOutAttemptsAreCountedAsPossiblyDelivered) {
  fake.transferResult = [](int call) {
    return call == 0 ? kTimedOut : call == 1 ? kDown : common::Status();
  };
  const int64_t before = TimedOutNum().load();
  for (int i = 0; i < 4; ++i) rd.appendData(TestValue(i));
  rd.sendData();
  EXPECT_EQ(TimedOutNum().load() - before, 4) << "one timed-out attempt of four values";
}

TEST(ReceiveDataSettings, UnusableQueueLengthAndFrequencyAreReplaced) {
  EXPECT_EQ(QueueCapacity(-1), kDefaultQueueLen);
  EXPECT_EQ(QueueCapacity(0), 0u);
  EXPECT_EQ(QueueCapacity(7), 7u);
  EXPECT_EQ(FlushPeriod(0), 1s);
  EXPECT_EQ(FlushPeriod(-5), 1s);
  EXPECT_EQ(FlushPeriod(10), 10s);
}

// The consumer and flush tasks, with real threads.
class ReceiveDataTaskTest : public ReceiveDataTest {
 protected:
  std::vector<size_t> BatchSizes() {
    std::vector<size_t> sizes;
    for (const Batch& b : fake.Transfer()) sizes.push_back(b.size());
    return sizes;
  }
};

TEST_F(ReceiveDataTaskTest, QueueLenZeroDiscardsEveryValueWithTheOverflowLine) {
  FakeDelivery local;
  ReceiveData zero(0, spool, local.Make());
  const size_t mark = testlib::LogCapture::Get().Mark();
  std::jthread consumer([&](std::stop_token token) { zero.RunConsumer(token); });
  std::jthread producer([&] {
    for (int i = 0; i < 5; ++i) zero.Put(TestValue(i));
  });
  producer.join();
  consumer.request_stop();
  consumer.join();
  EXPECT_TRUE(local.Transfer().empty());
  EXPECT_EQ(zero.ItemsSize(), 0u);
  EXPECT_EQ(OverflowLines(mark), 5u);
  // resend.enabled is false: the values are lost, not kept for the spool.
  EXPECT_EQ(zero.OverflowSize(), 0u);
  EXPECT_TRUE(zero.SpoolPendingOnStop(2s));
  EXPECT_EQ(SpooledRecords(cfg.datadir), 0u);
}

// With resend.enabled the discarded values are kept and written to both spools: at once when
// the list holds kOverflowBatch values, before the next send, and on a flush tick.
TEST_F(ReceiveDataTaskTest, OverflowListIsSpooledWhenFullBeforeASendAndOnAFlushTick) {
  cfg.enabled = true;
  cfg.gray = "transfergray";
  cfg.Publish();
  FakeDelivery local;
  local.onPause = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); };
  ReceiveData zero(0, spool, local.Make());  // every value taken is discarded
  std::jthread consumer([&](std::stop_token token) { zero.RunConsumer(token); });
  const auto push = [&](int from, int count) {
    for (int i = from; i < from + count; ++i) ASSERT_TRUE(zero.Put(TestValue(i)));
  };
  const auto spooled = [&](size_t want) {
    return SpooledRecords(cfg.datadir) == want && SpooledRecords(cfg.datadirgray) == want;
  };

  push(0, kOverflowBatch + 5);
  ASSERT_TRUE(Eventually([&] { return zero.OverflowSize() == 5; }));
  EXPECT_TRUE(spooled(kOverflowBatch));

  zero.sendData();
  EXPECT_TRUE(spooled(kOverflowBatch + 5));
  EXPECT_EQ(zero.OverflowSize(), 0u);

  push(2000, 3);
  ASSERT_TRUE(Eventually([&] { return zero.OverflowSize() == 3; }));
  std::jthread flush([&](std::stop_token token) { zero.RunFlushTimer(token, 1s); });
  ASSERT_TRUE(Eventually([&] { return spooled(kOverflowBatch + 8); }));
  const std::vector<std::string> lines = SpooledLines(cfg.datadir);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
  EXPECT_EQ(local.Transfer().size(), 1u) << "a tick with an empty batch sends nothing";
}

// Three producers push 50 distinct values each into a queue of 5 while every send fails after
// two pauses: values pile up behind the send and the overflow rule discards some.
TEST_F(ReceiveDataTaskTest, OverflowDuringFailingSendsReachesTheSpoolOnlyWithResend) {
  fake.transferResult = [](int) { return kDown; };
  fake.onPause = [](std::chrono::milliseconds) { std::this_thread::sleep_for(20ms); };
  for (const bool resend : {true, false}) {
    cfg.enabled = resend;
    cfg.datadir = tmp / (resend ? "on" : "off");
    cfg.size = 20;
    cfg.Publish();
    ReceiveData small(5, spool, fake.Make());
    const size_t mark = testlib::LogCapture::Get().Mark();
    std::jthread consumer([&](std::stop_token token) { small.RunConsumer(token); });
    {
      std::vector<std::jthread> producers;
      for (int p = 0; p < 3; ++p) {
        producers.emplace_back([&small, p] {
          for (int i = 0; i < 50; ++i) small.Put(TestValue(p * 50 + i));
        });
      }
    }
    consumer.request_stop();
    consumer.join();
    EXPECT_TRUE(small.SpoolPendingOnStop(2s));

    EXPECT_GT(OverflowLines(mark), 0u) << "the queue overflowed";
    const std::vector<std::string> lines = SpooledLines(cfg.datadir);
    if (resend) {
      EXPECT_EQ(lines.size(), 150u) << "every value, discarded ones included, is in the spool";
      EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 150u) << "each once";
    } else {
      EXPECT_TRUE(lines.empty());
      EXPECT_EQ(small.OverflowSize(), 0u);
    }
  }
}

TEST_F(ReceiveDataTaskTest, PackageSizeOneSendsEveryValueAlone) {
  cfg.size = 1;
  cfg.Publish();
  std::jthread consumer([&](std::stop_token token) { rd.RunConsumer(token); });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(rd.Put(TestValue(i)));
  ASSERT_TRUE(Eventually([&] { return fake.Transfer().size() == 5; }));
  EXPECT_EQ(BatchSizes(), std::vector<size_t>(5, 1));
}

TEST_F(ReceiveDataTaskTest, FullBatchesAreSentByTheConsumerTheRestByTheFlushTimer) {
  cfg.size = 4;
  cfg.Publish();
  std::jthread consumer([&](std::stop_token token) { rd.RunConsumer(token); });
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(rd.Put(TestValue(i)));
  ASSERT_TRUE(Eventually([&] { return fake.Transfer().size() == 2; }));
  EXPECT_EQ(BatchSizes(), (std::vector<size_t>{4, 4}));
  // The two that do not fill a batch do not wake the consumer: they wait in the queue.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rd.Queue().Size(), 2u);
  EXPECT_EQ(rd.ItemsSize(), 0u);

  fake.onPause = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); };
  std::jthread flush([&](std::stop_token token) { rd.RunFlushTimer(token, 1s); });
  ASSERT_TRUE(Eventually([&] { return fake.Transfer().size() == 3; }));
  // Further ticks find the batch empty and send nothing.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(BatchSizes(), (std::vector<size_t>{4, 4, 2}));
}

// A stop while a send holds the batch lock (blocked in the network call) still spools the
// batch being sent and what waits in the queue, within the bound, to both spools.
TEST_F(ReceiveDataTaskTest, StopSpoolsTheBatchInFlightAndTheQueueWithoutWaitingForTheSend) {
  cfg.enabled = true;
  cfg.gray = "transfergray";
  cfg.size = 2;
  cfg.Publish();
  std::latch release(1);
  std::atomic<bool> inSend{false};
  fake.transferResult = [&](int) {
    inSend = true;
    release.wait();
    return common::Status();
  };
  std::jthread consumer([&](std::stop_token token) { rd.RunConsumer(token); });
  ASSERT_TRUE(rd.Put(TestValue(0)));
  ASSERT_TRUE(rd.Put(TestValue(1)));
  ASSERT_TRUE(Eventually([&] { return inSend.load(); }));
  for (int i = 2; i < 5; ++i) ASSERT_TRUE(rd.Put(TestValue(i)));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(rd.SpoolPendingOnStop(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(SpooledRecords(cfg.datadir), 5u);
  EXPECT_EQ(SpooledRecords(cfg.datadirgray), 5u);
  EXPECT_FALSE(rd.Put(TestValue(9))) << "the queue is closed after the stop";

  release.count_down();
  consumer.request_stop();
  consumer.join();
  EXPECT_EQ(fake.Transfer().size(), 1u) << "nothing is sent after the stop";
}

TEST_F(ReceiveDataTaskTest, StopSpoolsTheBatchAndTheQueueOnlyWhenResendIsEnabled) {
  rd.appendData(TestValue(0));
  ASSERT_TRUE(rd.Put(TestValue(1)));
  EXPECT_TRUE(rd.SpoolPendingOnStop(2s));
  EXPECT_EQ(SpooledRecords(cfg.datadir), 0u) << "resend disabled: nothing is written";

  cfg.enabled = true;
  cfg.Publish();
  EXPECT_TRUE(rd.SpoolPendingOnStop(2s));
  EXPECT_EQ(SpooledRecords(cfg.datadir), 2u);
  EXPECT_FALSE(fs::exists(cfg.datadirgray)) << "no gray cluster, no gray spool";
}

}  // namespace
}  // namespace agent::cache
