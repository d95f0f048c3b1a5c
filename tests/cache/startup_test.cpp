// The process-wide entry points main uses: the batcher, the producer sink and the stop.
#include "cache/startup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_delivery.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::cache {
namespace {

TEST(Startup, ValuesPutThroughTheSinkAreSpooledAtAStop) {
  testlib::LogCapture::Get();
  testlib::TempDir tmp;
  DeliveryConfig cfg;
  cfg.datadir = tmp / "data";
  cfg.datadirgray = tmp / "gray";
  cfg.gray = "transfergray";
  cfg.Publish();

  EXPECT_EQ(QueueSink()({TestValue(0)}), 0u);  // before the batcher exists: dropped, no crash
  EXPECT_TRUE(SpoolPendingOnStop(std::chrono::milliseconds(100)));
  InitReceiveDataCache(-1);
  ASSERT_NE(ReceiveDataCache(), nullptr);
  EXPECT_EQ(ReceiveDataCache()->Queue().Capacity(), kDefaultQueueLen);
  EXPECT_EQ(QueueSink()(TestBatch(0, 3)), 3u);
  EXPECT_EQ(ReceiveDataCache()->Queue().Size(), 3u);

  EXPECT_TRUE(SpoolPendingOnStop(std::chrono::milliseconds(2000)));
  EXPECT_EQ(QueueSink()(TestBatch(3, 2)), 0u);  // the queue closed at the stop
  for (const std::string& dir : {cfg.datadir, cfg.datadirgray}) {
    ASSERT_TRUE(std::filesystem::exists(dir));
    size_t records = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string text = testlib::ReadFile(entry.path());
      records += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    EXPECT_EQ(records, 3u) << dir;
  }
}

}  // namespace
}  // namespace agent::cache
