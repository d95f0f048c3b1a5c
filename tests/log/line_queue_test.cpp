// The bounded queue between logging callers and the writer task.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "log/line_queue.h"

namespace agent::log {
namespace {

using namespace std::chrono_literals;

TEST(LineQueueTest, CallerWaitsWhileFullUntilTheWriterTakes) {
  LineQueue queue(2, 1, 1ms);
  std::string a = "a", b = "b";
  ASSERT_TRUE(queue.Push(a));
  ASSERT_TRUE(queue.Push(b));
  auto third = std::async(std::launch::async, [&] {
    std::string c = "c";
    return queue.Push(c);
  });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  std::vector<std::string> batch;
  ASSERT_TRUE(queue.TakeAll(batch));
  EXPECT_EQ(batch, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(third.get());
}

TEST(LineQueueTest, CloseRefusesNewLinesWakesWaitersAndDrains) {
  LineQueue queue(1, 1, 1ms);
  std::string a = "a";
  ASSERT_TRUE(queue.Push(a));
  auto waiting = std::async(std::launch::async, [&] {
    std::string b = "b";
    const bool taken = queue.Push(b);
    return std::make_pair(taken, b);
  });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  queue.Close();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  const auto [taken, line] = waiting.get();
  EXPECT_FALSE(taken);
  EXPECT_EQ(line, "b");  // a refused line stays with its caller

  std::vector<std::string> batch;
  ASSERT_TRUE(queue.TakeAll(batch));  // the line queued before the close is still written
  EXPECT_EQ(batch, std::vector<std::string>{"a"});
  batch.clear();
  EXPECT_FALSE(queue.TakeAll(batch));
}

// The writer lingers for a fuller batch; a Flush or a full batch ends that at once (the linger
// here is far longer than any bound the test waits).
TEST(LineQueueTest, FlushCutsTheWriterLingerShort) {
  LineQueue queue(10, 5, 60s);
  std::string a = "a";
  ASSERT_TRUE(queue.Push(a));
  EXPECT_FALSE(queue.WaitWritten(std::chrono::steady_clock::now() + 20ms));
  std::thread writer([&] {
    std::vector<std::string> batch;
    if (queue.TakeAll(batch)) queue.MarkWritten(batch.size());
  });
  // The linger (60 s) outlasts this bounded wait, so the writer is seen lingering.
  const auto bound = std::chrono::steady_clock::now() + 10s;
  while (!queue.WriterLingering() && std::chrono::steady_clock::now() < bound) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(queue.WriterLingering());
  EXPECT_TRUE(queue.WaitWritten(std::chrono::steady_clock::now() + 10s));
  writer.join();
}

TEST(LineQueueTest, FullBatchEndsTheLinger) {
  LineQueue queue(10, 3, 60s);
  auto taken = std::async(std::launch::async, [&] {
    std::vector<std::string> batch;
    queue.TakeAll(batch);
    return batch.size();
  });
  for (int i = 0; i < 3; ++i) {
    std::string line = "x";
    ASSERT_TRUE(queue.Push(line));
  }
  ASSERT_EQ(taken.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(taken.get(), 3u);
}

}  // namespace
}  // namespace agent::log
