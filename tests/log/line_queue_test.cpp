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
  LineQueue queue(2);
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
  LineQueue queue(1);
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

TEST(LineQueueTest, WaitWrittenCoversLinesPushedBefore) {
  LineQueue queue(10);
  std::string a = "a";
  ASSERT_TRUE(queue.Push(a));
  EXPECT_FALSE(queue.WaitWritten(std::chrono::steady_clock::now() + 20ms));
  std::thread writer([&] {
    std::vector<std::string> batch;
    if (queue.TakeAll(batch)) queue.MarkWritten(batch.size());
  });
  EXPECT_TRUE(queue.WaitWritten(std::chrono::steady_clock::now() + 10s));
  writer.join();
}

}  // namespace
}  // namespace agent::log
