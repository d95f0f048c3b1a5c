// Usage arithmetic over statfs counts, and the time limit on statfs calls.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "toolkits/sys/bounded_statfs.h"
#include "toolkits/sys/device_usage.h"
#include "testlib/process.h"

namespace agent::sys {
namespace {

using namespace std::chrono_literals;

TEST(ComputeDeviceUsage, ReservedBlocksCountNeitherUsedNorAvailable) {
  // 1000 blocks of 4096 bytes, 300 free of which 250 available to unprivileged users.
  const FsStats stats{.blocks = 1000, .blocksFree = 300, .blocksAvail = 250, .files = 200,
                      .filesFree = 150, .fragmentSize = 4096};
  const auto u = ComputeDeviceUsage("/dev/sda1", "/data", "1", stats);
  EXPECT_EQ(u.MountDevice, "/dev/sda1");
  EXPECT_EQ(u.MountPoint, "/data");
  EXPECT_EQ(u.BlocksAll, 1000u * 4096);
  EXPECT_EQ(u.BlocksUsed, 700u * 4096);
  EXPECT_EQ(u.BlocksFree, 250u * 4096);
  EXPECT_DOUBLE_EQ(u.BlocksUsedPercent, 100.0 * 700 / 950);
  EXPECT_DOUBLE_EQ(u.BlocksFreePercent, 100 - 100.0 * 700 / 950);
  EXPECT_EQ(u.InodesAll, 200u);
  EXPECT_EQ(u.InodesUsed, 50u);
  EXPECT_EQ(u.InodesFree, 150u);
  EXPECT_DOUBLE_EQ(u.InodesUsedPercent, 25);
  EXPECT_DOUBLE_EQ(u.InodesFreePercent, 75);
  EXPECT_EQ(u.ReadOnly, 1);
}

TEST(ComputeDeviceUsage, EmptyCountsAreFullyUsed) {
  const auto none = ComputeDeviceUsage("d", "/m", "0", FsStats{.fragmentSize = 4096});
  EXPECT_EQ(none.BlocksAll, 0u);
  EXPECT_EQ(none.BlocksUsedPercent, 100);
  EXPECT_EQ(none.BlocksFreePercent, 0);
  EXPECT_EQ(none.InodesUsedPercent, 100);
  EXPECT_EQ(none.ReadOnly, 0);
  // Blocks exist, but all free ones are reserved and none is used: no division by zero.
  const auto reserved = ComputeDeviceUsage(
      "d", "/m", "0", FsStats{.blocks = 10, .blocksFree = 10, .blocksAvail = 0, .fragmentSize = 1});
  EXPECT_EQ(reserved.BlocksUsedPercent, 100);
}

TEST(BuildDeviceUsage, MeasuresTheDecodedMountPointAndPassesErrorsOn) {
  std::string seen;
  StatfsCall fake = [&](const std::string& path) -> common::Result<FsStats> {
    seen = path;
    if (path == "/gone") return common::Failure("statfs /gone: No such file or directory");
    return FsStats{.blocks = 4, .blocksFree = 1, .blocksAvail = 1, .fragmentSize = 512};
  };
  const common::Result<DeviceUsage> usage =
      BuildDeviceUsage("/dev/vde", "/mnt/my\\040disk", "0", fake);
  ASSERT_TRUE(usage.ok()) << usage.message();
  EXPECT_EQ(seen, "/mnt/my disk");
  EXPECT_EQ(usage->MountPoint, "/mnt/my\\040disk");  // tags keep the mount table word
  EXPECT_EQ(usage->BlocksUsed, 3u * 512);
  const common::Result<DeviceUsage> gone = BuildDeviceUsage("/dev/x", "/gone", "0", fake);
  EXPECT_FALSE(gone.ok());
  EXPECT_EQ(gone.message(), "statfs /gone: No such file or directory");
}

TEST(SystemStatfs, MeasuresTheRootFilesystem) {
  const common::Result<FsStats> stats = SystemStatfs("/");
  ASSERT_TRUE(stats.ok()) << stats.message();
  EXPECT_GT(stats->blocks, 0u);
  EXPECT_GT(stats->fragmentSize, 0u);
  const common::Result<FsStats> missing = SystemStatfs("/no/such/mount/point");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find("/no/such/mount/point"), std::string::npos);
}

// A statfs that blocks for the paths it is told to until released.
class BlockingStatfs {
 public:
  FsStats operator()(const std::string& path) {
    calls_++;
    std::unique_lock lock(mu_);
    if (path.starts_with("/hung")) {
      // Bounded so that a broken test cannot hang the suite.
      released_cv_.wait_for(lock, 30s, [&] { return released_; });
    }
    return FsStats{.blocks = 8, .blocksFree = 4, .blocksAvail = 4, .fragmentSize = 1024};
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    released_cv_.notify_all();
  }
  int Calls() const { return calls_; }

 private:
  std::atomic<int> calls_{0};
  std::mutex mu_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

TEST(BoundedStatfs, HungMountIsSkippedWithoutPilingUpThreads) {
  auto blocking = std::make_shared<BlockingStatfs>();
  BoundedStatfs bounded(
      [blocking](const std::string& path) -> common::Result<FsStats> {
        return (*blocking)(path);
      },
      200ms);

  const common::Result<FsStats> first = bounded("/ok");
  ASSERT_TRUE(first.ok()) << first.message();

  const common::Result<FsStats> hung = bounded("/hung/nfs");
  EXPECT_FALSE(hung.ok());
  EXPECT_NE(hung.message().find("no answer within 200 ms"), std::string::npos) << hung.message();
  EXPECT_EQ(bounded.HungCalls(), 1u);

  // Later runs: the hung mount fails at once and no new call is started for it, while other
  // mounts are still measured.
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const common::Result<FsStats> again = bounded("/hung/nfs");
    EXPECT_FALSE(again.ok());
    EXPECT_NE(again.message().find("has not returned yet"), std::string::npos) << again.message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
    const common::Result<FsStats> ok = bounded("/ok");
    EXPECT_TRUE(ok.ok()) << ok.message();
  }
  EXPECT_EQ(blocking->Calls(), 1 + 1 + 3);  // /ok four times, /hung/nfs once

  // When the server answers again the late result is dropped and the next run measures anew.
  blocking->Release();
  for (int i = 0; i < 200 && bounded.HungCalls() != 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(bounded.HungCalls(), 0u);
  const common::Result<FsStats> stats = bounded("/hung/nfs");
  ASSERT_TRUE(stats.ok()) << stats.message();
  EXPECT_EQ(stats->blocks, 8u);
  EXPECT_EQ(blocking->Calls(), 6);
}

TEST(BoundedStatfs, CallsShareOneNamedWorkerAndHungWorkersAreBounded) {
  struct Seen {
    std::mutex mu;
    std::set<std::thread::id> threads;
    std::set<std::string> names;
  };
  auto blocking = std::make_shared<BlockingStatfs>();
  auto seen = std::make_shared<Seen>();
  BoundedStatfs bounded(
      [blocking, seen](const std::string& path) -> common::Result<FsStats> {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
          std::lock_guard lock(seen->mu);
          seen->threads.insert(std::this_thread::get_id());
          seen->names.insert(name);
        }
        return (*blocking)(path);
      },
      100ms);

  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(bounded("/ok").ok());
  {
    std::lock_guard lock(seen->mu);
    EXPECT_EQ(seen->threads.size(), 1u);  // one worker for every call, not a thread per call
    EXPECT_EQ(seen->names, std::set<std::string>{"statfs-worker"});
  }

  // Each hung mount keeps its worker; past the bound no worker is started at all.
  for (size_t i = 0; i < BoundedStatfs::kMaxHungWorkers; ++i) {
    const common::Result<FsStats> hung = bounded("/hung/" + std::to_string(i));
    EXPECT_NE(hung.message().find("no answer within 100 ms"), std::string::npos) << hung.message();
  }
  EXPECT_EQ(bounded.HungCalls(), BoundedStatfs::kMaxHungWorkers);
  const int calls = blocking->Calls();
  const common::Result<FsStats> refused = bounded("/ok");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "statfs /ok: 4 calls on other mounts have not returned yet");
  EXPECT_EQ(blocking->Calls(), calls);

  // Once the hung calls return, their workers end and a fresh one measures again.
  blocking->Release();
  ASSERT_TRUE(testlib::WaitFor([&] { return bounded.HungCalls() == 0; }, 5000ms));
  const common::Result<FsStats> again = bounded("/ok");
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(again->blocks, 8u);
}

TEST(BoundedStatfs, ListWithAHungMountAnswersEveryPathInOrder) {
  auto blocking = std::make_shared<BlockingStatfs>();
  BoundedStatfs bounded(
      [blocking](const std::string& path) -> common::Result<FsStats> {
        return (*blocking)(path);
      },
      100ms);

  // The list goes on past the hung call on a fresh worker; the hung path listed again is not
  // called again.
  const std::vector<common::Result<FsStats>> answers =
      bounded(std::vector<std::string>{"/a", "/hung/nfs", "/b", "/hung/nfs", "/c"});
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_TRUE(answers[0].ok() && answers[2].ok() && answers[4].ok());
  EXPECT_EQ(answers[1].message(), "statfs /hung/nfs: no answer within 100 ms");
  EXPECT_EQ(answers[3].message(), "statfs /hung/nfs: an earlier call has not returned yet");
  EXPECT_EQ(blocking->Calls(), 4);
  EXPECT_EQ(bounded.HungCalls(), 1u);

  blocking->Release();
  ASSERT_TRUE(testlib::WaitFor([&] { return bounded.HungCalls() == 0; }, 5000ms));
  const std::vector<common::Result<FsStats>> again =
      bounded(std::vector<std::string>{"/hung/nfs", "/a"});
  EXPECT_TRUE(again[0].ok() && again[1].ok());
}

TEST(BoundedStatfs, PassesTheCallsErrorOn) {
  BoundedStatfs bounded(
      [](const std::string& path) -> common::Result<FsStats> {
        return common::Failure("statfs " + path + ": Permission denied");
      },
      1s);
  const common::Result<FsStats> stats = bounded("/root/secret");
  EXPECT_FALSE(stats.ok());
  EXPECT_EQ(stats.message(), "statfs /root/secret: Permission denied");
  EXPECT_EQ(bounded.HungCalls(), 0u);
}

}  // namespace
}  // namespace agent::sys
