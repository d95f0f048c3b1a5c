// The bounded send queue: waiting producers, the overflow rule, closing.
#include "cache/send_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_delivery.h"

namespace agent::cache {
namespace {

using namespace std::chrono_literals;

// Waits up to five seconds for `done`.

TEST(SendQueue, CapacityZeroDiscardsEveryValueTaken) {
  SendQueue queue(0);
  std::atomic<int> pushed{0};
  std::jthread producer([&] {
    for (int i = 0; i < 3; ++i) {
      queue.Push(TestValue(i));
      pushed++;
    }
  });
  Batch out;
  size_t discarded = 0;
  ASSERT_TRUE(Eventually([&] {
    if (queue.Size() > 0) discarded += queue.TakeInto(out, 10);
    return discarded == 3;
  }));
  producer.join();
  EXPECT_EQ(pushed.load(), 3) << "each producer waited until its value was taken";
  EXPECT_TRUE(out.empty());
}

// A consumer that asks for a whole batch sleeps through the pushes that do not fill it, and wakes
// for the one that does, or at once for a producer waiting for room.
TEST(SendQueue, ConsumerWakesForWhatItWantsOrForAWaitingProducer) {
  SendQueue queue(3);
  std::atomic<bool> woke{false};
  std::jthread consumer([&](std::stop_token token) { woke = queue.WaitReady(token, 3); });
  ASSERT_EQ(queue.PushAll({TestValue(0), TestValue(1)}), 2u);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(woke.load()) << "two values do not fill a batch of three";
  ASSERT_TRUE(queue.Push(TestValue(2)));
  ASSERT_TRUE(Eventually([&] { return woke.load(); }));
  consumer.join();

  woke = false;
  std::jthread waiting([&](std::stop_token token) { woke = queue.WaitReady(token, 10); });
  std::jthread producer([&] { queue.Push(TestValue(3)); });  // the queue is full: it waits
  ASSERT_TRUE(Eventually([&] { return woke.load(); }));
  Batch out;
  queue.TakeInto(out, 10);
  producer.join();
}

TEST(SendQueue, ATakeFromAFullQueueWithAWaitingProducerIsDiscarded) {
  SendQueue queue(2);
  ASSERT_TRUE(queue.Push(TestValue(0)));
  ASSERT_TRUE(queue.Push(TestValue(1)));
  std::jthread producer([&] { queue.Push(TestValue(2)); });
  ASSERT_TRUE(Eventually([&] { return queue.Waiting() == 1; }));

  Batch out, discarded;
  EXPECT_EQ(queue.TakeInto(out, 1, &discarded), 1u)
      << "the waiting value refilled the queue at once";
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(discarded.size(), 1u);
  EXPECT_EQ(discarded[0].metric(), "m0") << "the value taken is the one discarded";
  producer.join();
  EXPECT_EQ(queue.TakeInto(out, 10), 0u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].metric(), "m1");
  EXPECT_EQ(out[1].metric(), "m2");
}

TEST(SendQueue, CloseReturnsQueuedAndWaitingValuesInOrderAndRefusesLaterOnes) {
  SendQueue queue(1);
  ASSERT_TRUE(queue.Push(TestValue(0)));
  std::atomic<bool> accepted{false};
  std::jthread producer([&] { accepted = queue.Push(TestValue(1)); });
  ASSERT_TRUE(Eventually([&] { return queue.Waiting() == 1; }));

  const std::vector<MetricValue> held = queue.CloseAndDrain();
  producer.join();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].metric(), "m0");
  EXPECT_EQ(held[1].metric(), "m1");
  EXPECT_TRUE(accepted.load()) << "the waiting value was handed over to the drain";
  EXPECT_FALSE(queue.Push(TestValue(2)));
  EXPECT_FALSE(queue.WaitReady({}));
}

// A spill takes everything, waiting values included, without the overflow rule, and the queue
// stays open; a waiting producer is released with its value handed over.
TEST(SendQueue, TakeAllTakesQueuedAndWaitingValuesInOrderAndKeepsTheQueueOpen) {
  SendQueue queue(2);
  ASSERT_TRUE(queue.Push(TestValue(0)));
  ASSERT_TRUE(queue.Push(TestValue(1)));
  std::jthread producer([&] { queue.Push(TestValue(2)); });
  ASSERT_TRUE(Eventually([&] { return queue.Waiting() == 1; }));

  const std::vector<MetricValue> held = queue.TakeAll();
  producer.join();
  ASSERT_EQ(held.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(held[i].metric(), "m" + std::to_string(i));
  EXPECT_EQ(queue.Size(), 0u);
  ASSERT_TRUE(queue.Push(TestValue(3)));
  Batch out;
  EXPECT_EQ(queue.TakeInto(out, 10), 0u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].metric(), "m3");

  (void)queue.CloseAndDrain();
  EXPECT_TRUE(queue.TakeAll().empty());
}

}  // namespace
}  // namespace agent::cache
