// One pass of the disk capacity, disk I/O and network collectors over generated hosts: 64 mounts,
// 64 disks and 256 interfaces; and the readers that feed them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "funcs/df.h"
#include "funcs/diskio.h"
#include "funcs/net.h"
#include "toolkits/sys/bounded_statfs.h"

namespace {

namespace fs = std::filesystem;
using namespace agent;
using Clock = std::chrono::system_clock;

constexpr int kMounts = 64;
constexpr int kDisks = 64;
constexpr int kIfaces = 256;
const Clock::time_point kStart = Clock::time_point(std::chrono::seconds(1700000000));

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A generated host tree under /tmp, removed at exit: 64 block-device mounts whose mount points
// exist (so that the real statfs can measure them), two /proc/diskstats samples of 64 disks on
// a 20-word kernel, two /proc/net/dev samples of 256 interfaces with speed files.
struct GeneratedHost {
  fs::path root;
  fs::path later;

  GeneratedHost() {
    char pattern[] = "/tmp/disknet_bench_XXXXXX";
    root = mkdtemp(pattern);
    later = root / "later";
    std::string mounts = "proc /proc proc rw,relatime 0 0\nsysfs /sys sysfs rw,relatime 0 0\n";
    for (int i = 0; i < kMounts; ++i) {
      const fs::path point = root / fmt::format("mnt/d{}", i);
      fs::create_directories(point);
      mounts += fmt::format("/dev/vd{} {} ext4 {}relatime 0 0\n", i, point.string(),
                            i % 8 == 0 ? "ro," : "rw,");
    }
    writeFile(root / "proc/mounts", mounts);
    writeFile(root / "proc/diskstats", diskstats(0));
    writeFile(later / "proc/diskstats", diskstats(1));
    writeFile(root / "proc/net/dev", netdev(0));
    writeFile(later / "proc/net/dev", netdev(1));
    for (int i = 0; i < kIfaces; ++i) {
      for (const auto& base : {root, later}) {
        writeFile(base / fmt::format("sys/class/net/eth{}/speed", i), "10000\n");
      }
    }
  }
  ~GeneratedHost() { fs::remove_all(root); }

  static std::string diskstats(int step) {
    std::string text;
    for (int i = 0; i < kDisks; ++i) {
      const uint64_t b = 100000 + i * 1000 + step * (500 + i);
      text += fmt::format("{:4} {:7} vd{} {} {} {} {} {} {} {} {} 0 {} {} 0 0 0 0 {} {}\n", 254,
                          i, i, b, b / 10, b * 8, b / 3, b * 2, b / 5, b * 16, b / 2, b / 4,
                          b / 2, b / 100, b / 50);
    }
    return text;
  }

  static std::string netdev(int step) {
    std::string text =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
        "errs drop fifo colls carrier compressed\n";
    for (int i = 0; i < kIfaces; ++i) {
      const int64_t b = 1000000 + i * 10000 + step * 60 * (1000 + i);
      text += fmt::format("  eth{}: {} {} {} {} 0 0 0 0 {} {} {} {} 0 0 0 0\n", i, b, b / 100,
                          step, step * 2, b / 2, b / 200, 0, step);
    }
    return text;
  }
};

const GeneratedHost& host() {
  static const GeneratedHost generated;
  return generated;
}

config::FileSysConfig everyBlockDevice() {
  config::FileSysConfig lists;
  lists.mountDevice.whitelist = {"^/dev/"};
  return lists;
}

void BM_DfMetrics_MemoryStatfs(benchmark::State& state) {
  const auto lists = everyBlockDevice();
  const sys::StatfsCall statfs = [](const std::string&) {
    return common::Result<sys::FsStats>(sys::FsStats{.blocks = 1 << 20, .blocksFree = 1 << 18,
                                                     .blocksAvail = 1 << 17, .files = 1 << 16,
                                                     .filesFree = 1 << 12, .fragmentSize = 4096});
  };
  for (auto _ : state) {
    auto values = funcs::DfMetrics(lists, statfs, host().root);
    if (values.size() != kMounts * 9) state.SkipWithError("unexpected number of values");
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_DfMetrics_MemoryStatfs)->Unit(benchmark::kMicrosecond);

// How the bounded statfs worked before its long-lived worker: each call on a thread of its own,
// waited for at most the limit (no mount hangs here, so the memory of hung calls is left out).
// The "before" of the figures below.
sys::StatfsCall ThreadPerCallStatfs() {
  struct Slot {
    std::mutex mu;
    std::condition_variable answered;
    std::optional<common::Result<sys::FsStats>> answer;
  };
  return [](const std::string& path) -> common::Result<sys::FsStats> {
    auto slot = std::make_shared<Slot>();
    std::thread([path, slot] {
      common::Result<sys::FsStats> answer = sys::SystemStatfs(path);
      std::lock_guard lock(slot->mu);
      slot->answer = std::move(answer);
      slot->answered.notify_all();
    }).detach();
    std::unique_lock lock(slot->mu);
    if (!slot->answered.wait_for(lock, funcs::kStatfsLimit, [&] { return slot->answer.has_value(); })) {
      return common::Failure("statfs " + path + ": no answer");
    }
    return *slot->answer;
  };
}

// The production path: statfs(2) on the 64 real mount directories, against a thread per call
// (Arg 0), through the collector's bounded statfs one call at a time (Arg 1) and as the group
// table runs it, the whole list handed to the worker at once (Arg 2). The CPU column is the
// whole process's, so that the helper threads' time counts.
void BM_DfMetrics_BoundedStatfs(benchmark::State& state) {
  const sys::MountFilter filter = funcs::MountFilterOf(everyBlockDevice());
  const sys::StatfsCall statfs = state.range(0) == 1 ? funcs::NewDiskStatfs() : ThreadPerCallStatfs();
  const funcs::StatfsBatch batch = funcs::NewDiskStatfsBatch();
  for (auto _ : state) {
    auto values = state.range(0) == 2 ? funcs::DfMetrics(filter, batch, host().root)
                                      : funcs::DfMetrics(filter, statfs, host().root);
    if (values.size() != kMounts * 9) state.SkipWithError("unexpected number of values");
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_DfMetrics_BoundedStatfs)
    ->DenseRange(0, 2)
    ->ArgName("worker")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The pattern lists of one pass: compiled on every pass (Arg 0, as before) or once for the
// configuration (Arg 1), with an in-memory statfs so that the lists' share shows.
void BM_DfMetrics_PatternLists(benchmark::State& state) {
  config::FileSysConfig lists = everyBlockDevice();
  lists.fileSystem.blacklist = {"^tmpfs$", "^overlay$", "^squashfs$", "^nfs4?$"};
  lists.mountPoint.blacklist = {"^/run/", "^/snap/", "^/var/lib/docker/", "^/boot/efi$"};
  const sys::MountFilter compiled = funcs::MountFilterOf(lists);
  const sys::StatfsCall statfs = [](const std::string&) {
    return common::Result<sys::FsStats>(sys::FsStats{.blocks = 1 << 20, .blocksFree = 1 << 18,
                                                     .blocksAvail = 1 << 17, .files = 1 << 16,
                                                     .filesFree = 1 << 12, .fragmentSize = 4096});
  };
  for (auto _ : state) {
    auto values = state.range(0) == 1 ? funcs::DfMetrics(compiled, statfs, host().root)
                                      : funcs::DfMetrics(lists, statfs, host().root);
    if (values.size() != kMounts * 9) state.SkipWithError("unexpected number of values");
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_DfMetrics_PatternLists)->DenseRange(0, 1)->ArgName("once")->Unit(benchmark::kMicrosecond);

void BM_IOStatsMetrics(benchmark::State& state) {
  funcs::DiskStatsHistory history;
  const std::string release = "5.10.0-21-amd64";
  static_cast<void>(funcs::UpdateDiskStats(history, release, kStart, host().root));
  static_cast<void>(
      funcs::UpdateDiskStats(history, release, kStart + std::chrono::seconds(1), host().later));
  config::WhiteBlackList lists;
  lists.whitelist = {"^vd"};
  lists.blacklist = {"^vd1$"};
  for (auto _ : state) {
    auto values = funcs::IOStatsMetrics(history, lists);
    if (values.size() != (kDisks - 1) * 8) state.SkipWithError("unexpected number of values");
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_IOStatsMetrics)->Unit(benchmark::kMicrosecond);

void BM_UpdateDiskStats(benchmark::State& state) {
  funcs::DiskStatsHistory history;
  auto now = kStart;
  for (auto _ : state) {
    now += std::chrono::seconds(1);
    static_cast<void>(funcs::UpdateDiskStats(history, "5.10.0-21-amd64", now, host().root));
  }
}
BENCHMARK(BM_UpdateDiskStats)->Unit(benchmark::kMicrosecond);

void BM_NetMetrics(benchmark::State& state) {
  funcs::IfStatsHistory history;
  static_cast<void>(funcs::UpdateIfStats(history, {}, kStart, host().root));
  static_cast<void>(
      funcs::UpdateIfStats(history, {}, kStart + std::chrono::seconds(60), host().later));
  for (auto _ : state) {
    auto values = funcs::NetMetrics(history);
    if (values.size() != kIfaces * 12) state.SkipWithError("unexpected number of values");
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_NetMetrics)->Unit(benchmark::kMicrosecond);

void BM_UpdateIfStats(benchmark::State& state) {
  funcs::IfStatsHistory history;
  auto now = kStart;
  for (auto _ : state) {
    now += std::chrono::seconds(60);
    static_cast<void>(funcs::UpdateIfStats(history, {}, now, host().root));
  }
}
BENCHMARK(BM_UpdateIfStats)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
