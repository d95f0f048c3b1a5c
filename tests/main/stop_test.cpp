// Stopping the agent: the signal thread turns a stop signal sent to the process into a stop
// request on the process stop source (and before Arm() also calls the early-phase callback), and
// the agent's tasks end on that request.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/task.h"
#include "main/signals.h"
#include "testlib/process.h"

namespace agent::main {
namespace {

// Blocked before main, so no thread of this test program ever takes a stop signal itself.
const bool kSignalsBlocked = (BlockStopSignals(), true);

// What the early-phase callback was given.
struct Recorded {
  std::atomic<int> calls{0};
  std::atomic<int> signal{0};
  std::function<void(int)> callback() {
    return [this](int s) {
      signal = s;
      calls++;
    };
  }
};

TEST(SignalReceiverTest, ArmedReceiverOnlyRequestsStop) {
  ASSERT_TRUE(kSignalsBlocked);
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    SCOPED_TRACE(SignalDescription(signal));
    std::stop_source source;
    Recorded early;
    SignalReceiver receiver(source, early.callback());
    receiver.Arm();
    EXPECT_EQ(receiver.Received(), 0);
    ASSERT_EQ(kill(getpid(), signal), 0);
    ASSERT_TRUE(testlib::WaitFor([&] { return source.stop_requested(); }, std::chrono::seconds(5)));
    EXPECT_EQ(receiver.Received(), signal);
    EXPECT_EQ(early.calls, 0);
  }
}

TEST(SignalReceiverTest, BeforeArmTheFirstSignalGoesToTheEarlyCallback) {
  std::stop_source source;
  Recorded early;
  SignalReceiver receiver(source, early.callback());
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  ASSERT_TRUE(testlib::WaitFor([&] { return early.calls > 0; }, std::chrono::seconds(5)));
  EXPECT_TRUE(source.stop_requested());
  EXPECT_EQ(early.signal, SIGTERM);

  // A later signal is taken (the process survives it) and changes nothing.
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  ASSERT_TRUE(testlib::WaitFor([&] { return receiver.Taken() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(early.calls, 1);
  EXPECT_EQ(receiver.Received(), SIGTERM);
}

// Threads of this process named `name`.
int ThreadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (testlib::ReadFile(task.path() / "comm") == name + "\n") ++count;
  }
  return count;
}

TEST(SignalReceiverTest, ThreadIsNamedAndEndsWithTheReceiver) {
  const int before = ThreadsNamed("signals");
  {
    SignalReceiver receiver(std::stop_source(), nullptr);
    EXPECT_TRUE(testlib::WaitFor([&] { return ThreadsNamed("signals") == before + 1; },
                                 std::chrono::seconds(5)));
  }
  EXPECT_TRUE(testlib::WaitFor([&] { return ThreadsNamed("signals") == before; },
                               std::chrono::seconds(5)));
}

}  // namespace
}  // namespace agent::main
