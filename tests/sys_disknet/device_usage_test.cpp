// Usage arithmetic over statfs counts, and the time limit on statfs calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "toolkits/sys/bounded_statfs.h"
#include "toolkits/sys/device_usage.h"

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
  StatfsCall fake = [&](const std::string& path, std::string* error) -> std::optional<FsStats> {
    seen = path;
    if (path == "/gone") {
      *error = "statfs /gone: No such file or directory";
      return std::nullopt;
    }
    return FsStats{.blocks = 4, .blocksFree = 1, .blocksAvail = 1, .fragmentSize = 512};
  };
  std::string error;
  auto usage = BuildDeviceUsage("/dev/vde", "/mnt/my\\040disk", "0", fake, &error);
  ASSERT_TRUE(usage) << error;
  EXPECT_EQ(seen, "/mnt/my disk");
  EXPECT_EQ(usage->MountPoint, "/mnt/my\\040disk");  // tags keep the mount table word
  EXPECT_EQ(usage->BlocksUsed, 3u * 512);
  EXPECT_FALSE(BuildDeviceUsage("/dev/x", "/gone", "0", fake, &error));
  EXPECT_EQ(error, "statfs /gone: No such file or directory");
}

TEST(SystemStatfs, MeasuresTheRootFilesystem) {
  std::string error;
  auto stats = SystemStatfs("/", &error);
  ASSERT_TRUE(stats) << error;
  EXPECT_GT(stats->blocks, 0u);
  EXPECT_GT(stats->fragmentSize, 0u);
  EXPECT_FALSE(SystemStatfs("/no/such/mount/point", &error));
  EXPECT_NE(error.find("/no/such/mount/point"), std::string::npos);
}

// A statfs that blocks for the paths it is told to until released.
class BlockingStatfs {
 public:
  std::optional<FsStats> operator()(const std::string& path) {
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
      [blocking](const std::string& path, std::string*) { return (*blocking)(path); }, 200ms);
  std::string error;

  ASSERT_TRUE(bounded("/ok", &error)) << error;

  EXPECT_FALSE(bounded("/hung/nfs", &error));
  EXPECT_NE(error.find("no answer within 200 ms"), std::string::npos) << error;
  EXPECT_EQ(bounded.HungCalls(), 1u);

  // Later runs: the hung mount fails at once and no new call is started for it, while other
  // mounts are still measured.
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bounded("/hung/nfs", &error));
    EXPECT_NE(error.find("has not returned yet"), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_TRUE(bounded("/ok", &error)) << error;
  }
  EXPECT_EQ(blocking->Calls(), 1 + 1 + 3);  // /ok four times, /hung/nfs once

  // When the server answers again the late result is dropped and the next run measures anew.
  blocking->Release();
  for (int i = 0; i < 200 && bounded.HungCalls() != 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(bounded.HungCalls(), 0u);
  auto stats = bounded("/hung/nfs", &error);
  ASSERT_TRUE(stats) << error;
  EXPECT_EQ(stats->blocks, 8u);
  EXPECT_EQ(blocking->Calls(), 6);
}

TEST(BoundedStatfs, PassesTheCallsErrorOn) {
  BoundedStatfs bounded(
      [](const std::string& path, std::string* error) -> std::optional<FsStats> {
        *error = "statfs " + path + ": Permission denied";
        return std::nullopt;
      },
      1s);
  std::string error;
  EXPECT_FALSE(bounded("/root/secret", &error));
  EXPECT_EQ(error, "statfs /root/secret: Permission denied");
  EXPECT_EQ(bounded.HungCalls(), 0u);
}

}  // namespace
}  // namespace agent::sys
