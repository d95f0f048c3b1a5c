// The delivery tasks as the owner starts them: their names, what they are built on, and the
// values still queued at a stop reaching the spool of both directories.
#include "cache/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/task_list.h"
#include "fake_delivery.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::cache {
namespace {

std::vector<std::string> Names(const std::vector<common::NamedTask>& tasks) {
  std::vector<std::string> names;
  for (const common::NamedTask& t : tasks) names.push_back(t.name);
  return names;
}

size_t Records(const std::string& dir) {
  size_t records = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string text = testlib::ReadFile(entry.path());
    records += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  return records;
}

TEST(Startup, TaskListsFollowTheConfiguration) {
  FakeDelivery fake;
  Spool spool([&] { return fake.now.load(); });
  ReceiveData queue(QueueCapacity(-1), spool, fake.Make());
  config::GlobalConfig cfg;
  EXPECT_EQ(Names(SendQueueTasks(queue, cfg)), (std::vector<std::string>{"send", "flush"}));
  EXPECT_EQ(Names(RefillTasks(spool, fake.Make(), cfg)), (std::vector<std::string>{"refill"}));
  cfg.resend.spill_seconds = 5;
  EXPECT_EQ(Names(SendQueueTasks(queue, cfg)),
            (std::vector<std::string>{"send", "flush", "spill"}));
  cfg.transfer.gray = "transfergray";
  EXPECT_EQ(Names(RefillTasks(spool, fake.Make(), cfg)),
            (std::vector<std::string>{"refill", "refill-gray"}));
}

TEST(Startup, ValuesQueuedAtAStopAreSpooledOnceTheTasksEnded) {
  testlib::LogCapture::Get();
  testlib::TempDir tmp;
  DeliveryConfig dc;
  dc.datadir = tmp / "data";
  dc.datadirgray = tmp / "gray";
  dc.gray = "transfergray";
  dc.size = 1000;  // nothing reaches a full batch: the values stay queued or batched
  dc.Publish();

  FakeDelivery fake;
  fake.transferResult = [](int) { return common::Failure("unreachable"); };
  fake.grayResult = fake.transferResult;
  Spool spool([&] { return fake.now.load(); });
  ReceiveData queue(QueueCapacity(-1), spool, fake.Make());
  {
    common::TaskList tasks;
    for (common::NamedTask& t : SendQueueTasks(queue, *config::Get())) {
      tasks.Start(t.name, std::move(t.body));
    }
    EXPECT_EQ(queue.PutAll(TestBatch(0, 3)), 3u);
    EXPECT_TRUE(tasks.StopAll(std::chrono::seconds(5)));
  }
  EXPECT_TRUE(queue.SpoolPendingOnStop(std::chrono::milliseconds(2000)));
  EXPECT_EQ(queue.PutAll(TestBatch(3, 2)), 0u);  // the queue closed at the stop
  EXPECT_EQ(Records(dc.datadir), 3u);
  EXPECT_EQ(Records(dc.datadirgray), 3u);
}

}  // namespace
}  // namespace agent::cache
