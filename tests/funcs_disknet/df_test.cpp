// Disk capacity collector over the edited mount table and an injected statfs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "funcs/df.h"
#include "funcs/gauges.h"
#include "testlib/log_capture.h"
#include "toolkits/sys/bounded_statfs.h"
#include "values.h"

namespace agent::funcs {
namespace {

using namespace std::chrono_literals;
using testing::GaugeValue;
using testing::MetricsWithTags;
using testing::ValueOf;

// Fixture directory passed to DfMetrics in place of the host's mount table location.
const std::string kShapes = testing::kFixtures + "/shapes";
// Registering the capture environment during static initialisation lets each test read logged
// lines through LogCapture::Get.
const auto* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

// Sets only the mount point whitelist and leaves the other lists at their defaults.
config::FileSysConfig selectMountPoints(std::vector<std::string> whitelist) {
  config::FileSysConfig lists;
  lists.mountPoint.whitelist = std::move(whitelist);
  return lists;
}

// statfs answers from a table of mount points; others fail.
sys::StatfsCall tableStatfs(std::map<std::string, sys::FsStats> table) {
  // The table is moved into the lambda, so the returned call owns it. A path not in the table
  // fails with text shaped like a statfs error.
  return [table = std::move(table)](const std::string& path) -> common::Result<sys::FsStats> {
    auto it = table.find(path);
    if (it == table.end()) return common::Failure("statfs " + path + ": No such file or directory");
    return it->second;
  };
}

// With 4096-byte fragments this gives 1000-300=700 used blocks, 250 available blocks, and
// 400-100=300 used inodes out of 400, which is 75 and 25 percent.
const sys::FsStats kData{.blocks = 1000, .blocksFree = 300, .blocksAvail = 250, .files = 400,
                         .filesFree = 100, .fragmentSize = 4096};

TEST(DfMetrics, NineValuesInOrderAndTheEightGauges) {
  config::FileSysConfig lists;
  // Selects by device rather than by mount point; only /a answers statfs here.
  lists.mountDevice.whitelist = {"^/dev/vdb$"};
  const auto values = DfMetrics(lists, tableStatfs({{"/a", kData}}), kShapes);
  const std::string tags = "device=/dev/vdb,mount=/a";
  EXPECT_EQ(MetricsWithTags(values, tags),
            (std::vector<std::string>{
                "sys.host.disk.df.used", "sys.host.disk.df.free", "sys.host.disk.df.used.percent",
                "sys.host.disk.df.free.percent", "sys.host.disk.fs.ro",
                "sys.host.disk.inodes.used", "sys.host.disk.inodes.free",
                "sys.host.disk.inodes.used.percent", "sys.host.disk.inodes.free.percent"}));
  EXPECT_EQ(values.size(), 9u);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.df.used", tags), 700.0 * 4096);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.df.free", tags), 250.0 * 4096);
  // The base is used plus available, 700+250, rather than the total 1000.
  EXPECT_EQ(ValueOf(values, "sys.host.disk.df.used.percent", tags), 73.7);  // 700/950, rounded
  // 100 minus the unrounded 73.68, then rounded.
  EXPECT_EQ(ValueOf(values, "sys.host.disk.df.free.percent", tags), 26.3);
  // /dev/vdb is mounted read-write at /data first, bind-mounted read-only at /a later.
  EXPECT_EQ(ValueOf(values, "sys.host.disk.fs.ro", tags), 0);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.inodes.used", tags), 300);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.inodes.free", tags), 100);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.inodes.used.percent", tags), 75);
  EXPECT_EQ(ValueOf(values, "sys.host.disk.inodes.free.percent", tags), 25);

  // The gauges are labelled device first, then mount, and keep unrounded percentages.
  HostGauges& g = Gauges();
  const std::vector<std::string> labels = {"/dev/vdb", "/a"};
  EXPECT_EQ(GaugeValue(*g.diskDfUsed, labels), 700.0 * 4096);
  EXPECT_EQ(GaugeValue(*g.diskDfFree, labels), 250.0 * 4096);
  // EXPECT_DOUBLE_EQ tolerates tiny floating differences in the unrounded ratio.
  EXPECT_DOUBLE_EQ(*GaugeValue(*g.diskDfUsedPercent, labels), 100.0 * 700 / 950);
  EXPECT_DOUBLE_EQ(*GaugeValue(*g.diskDfFreePercent, labels), 100 - 100.0 * 700 / 950);
  EXPECT_EQ(GaugeValue(*g.diskInodesUsed, labels), 300);
  EXPECT_EQ(GaugeValue(*g.diskInodesFree, labels), 100);
  EXPECT_EQ(GaugeValue(*g.diskInodesUsedPercent, labels), 75);
  EXPECT_EQ(GaugeValue(*g.diskInodesFreePercent, labels), 25);
}

TEST(DfMetrics, ZeroBlocksGiveNothingAndZeroInodesGiveBlockValuesWithoutGauges) {
  const auto values = DfMetrics(
      selectMountPoints({"^/boot$", "^/var/tmpdata$"}),
      tableStatfs({{"/boot", sys::FsStats{.files = 10, .filesFree = 5, .fragmentSize = 4096}},
                   {"/var/tmpdata", sys::FsStats{.blocks = 100, .blocksFree = 50,
                                                 .blocksAvail = 50, .fragmentSize = 1024}}}),
      kShapes);
  // /boot reports zero blocks, so nothing at all is emitted for it even though it has inodes.
  EXPECT_TRUE(MetricsWithTags(values, "device=/dev/vdc,mount=/boot").empty());
  const std::string tags = "device=/dev/vdd,mount=/var/tmpdata";
  // /var/tmpdata has blocks but zero inodes, so the five block values come out and the four inode
  // values are dropped.
  EXPECT_EQ(MetricsWithTags(values, tags),
            (std::vector<std::string>{"sys.host.disk.df.used", "sys.host.disk.df.free",
                                      "sys.host.disk.df.used.percent",
                                      "sys.host.disk.df.free.percent", "sys.host.disk.fs.ro"}));
  HostGauges& g = Gauges();
  // Neither mount sets the df gauges, so no labelled series exists for either pair.
  EXPECT_EQ(GaugeValue(*g.diskDfUsed, {"/dev/vdc", "/boot"}), std::nullopt);
  EXPECT_EQ(GaugeValue(*g.diskDfUsed, {"/dev/vdd", "/var/tmpdata"}), std::nullopt);
}

TEST(DfMetrics, ReadOnlyNetworkMountListedTwiceIsReportedTwice) {
  const auto values =
      DfMetrics(selectMountPoints({"^/mnt/nfs$"}), tableStatfs({{"/mnt/nfs", kData}}), kShapes);
  // Two identical mount table entries give two runs of nine values each.
  ASSERT_EQ(values.size(), 18u);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].tags(), "device=10.0.0.5:/export,mount=/mnt/nfs");
    // i % 9 checks that the second run repeats the first in the same metric order.
    EXPECT_EQ(values[i].metric(), values[i % 9].metric());
  }
  EXPECT_EQ(values[4].metric(), "sys.host.disk.fs.ro");
  // fs.ro is the fifth value, and 1 marks the read-only mount.
  EXPECT_EQ(values[4].value(), 1);
}

TEST(DfMetrics, FailedMountIsLoggedAndSkipped) {
  auto& log = testlib::LogCapture::Get();
  // Mark and Since limit the captured log to lines written after this point.
  const size_t mark = log.Mark();
  const auto values = DfMetrics(selectMountPoints({"^/$", "^/boot$"}),
                                tableStatfs({{"/", kData}}), kShapes);
  EXPECT_EQ(MetricsWithTags(values, "device=/dev/vda,mount=/").size(), 9u);
  EXPECT_EQ(values.size(), 9u);
  // The failure line carries the statfs error text followed by the device and the mount point.
  EXPECT_NE(log.Since(mark).find("[ERROR][funcs][DfMetrics] collect disk capacity failed: statfs "
                                 "/boot: No such file or directory /dev/vdc /boot"),
            std::string::npos)
      << log.Since(mark);
}

TEST(DfMetrics, UnreadableMountTableGivesAnEmptyList) {
  auto& log = testlib::LogCapture::Get();
  const size_t mark = log.Mark();
  // Opening a mount table path that does not exist fails, so nothing is measured even with a
  // whitelist that matches any mount.
  const auto values = DfMetrics(selectMountPoints({"."}), tableStatfs({}),
                                testing::kFixtures + "/nowhere");
  EXPECT_TRUE(values.empty());
  EXPECT_NE(log.Since(mark).find("[ERROR][funcs][DfMetrics] get disk mount point failed: open "),
            std::string::npos)
      << log.Since(mark);
}

TEST(DfMetrics, HungNetworkMountIsSkippedAndTheOthersReported) {
  // Gate blocks the NFS call until the test opens it, with a 30 s cap so the thread does end.
  // nfsCalls counts how many calls reached the underlying statfs.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> nfsCalls{0};
  };
  auto gate = std::make_shared<Gate>();
  sys::BoundedStatfs bounded(
      [gate](const std::string& path) -> common::Result<sys::FsStats> {
        if (path == "/mnt/nfs") {
          gate->nfsCalls++;
          std::unique_lock lock(gate->mu);
          gate->cv.wait_for(lock, 30s, [&] { return gate->open; });
        }
        return kData;
      },
      100ms);
  // Captured by reference so every DfMetrics pass shares the one BoundedStatfs and its record of
  // the hung call.
  const sys::StatfsCall statfs = [&bounded](const std::string& path) { return bounded(path); };
  auto& log = testlib::LogCapture::Get();
  const size_t mark = log.Mark();

  // All three passes return the root's nine values while the NFS call stays stuck.
  for (int run = 0; run < 3; ++run) {
    const auto values = DfMetrics(selectMountPoints({"^/$", "^/mnt/nfs$"}), statfs, kShapes);
    EXPECT_EQ(values.size(), 9u) << "run " << run;
    EXPECT_EQ(MetricsWithTags(values, "device=/dev/vda,mount=/").size(), 9u);
  }
  // The NFS mount appears twice in the table: one call started, and it is still the only one.
  EXPECT_EQ(gate->nfsCalls.load(), 1);
  // HungCalls counts calls that were started and have not yet returned.
  EXPECT_EQ(bounded.HungCalls(), 1u);
  const std::string lines = log.Since(mark);
  EXPECT_NE(lines.find("collect disk capacity failed: statfs /mnt/nfs: no answer within 100 ms "
                       "10.0.0.5:/export /mnt/nfs"),
            std::string::npos)
      << lines;
  // Later attempts while the first call is stuck are refused at once, without starting a new call.
  EXPECT_NE(lines.find("collect disk capacity failed: statfs /mnt/nfs: an earlier call has not "
                       "returned yet"),
            std::string::npos)
      << lines;

  {
    // Setting open under the mutex keeps the waiting predicate from missing it before the notify.
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  // Waits for the blocked call to return so BoundedStatfs accepts new calls for the NFS path.
  ASSERT_TRUE(testlib::WaitFor([&] { return bounded.HungCalls() == 0; }, 5000ms));
  // Once it has returned, both entries are measured again (a pass on a loaded host may still
  // pass the short bound, so a few passes are allowed).
  EXPECT_TRUE(testlib::WaitFor(
      [&] { return DfMetrics(selectMountPoints({"^/mnt/nfs$"}), statfs, kShapes).size() == 18u; },
      5000ms));
}

TEST(DfMetrics, MeasuresThisHostsRootFilesystem) {
  // Uses the real statfs and the default mount table, so the result depends on this host having a
  // root mount with space in use.
  const auto values = DfMetrics(selectMountPoints({"^/$"}), NewDiskStatfs());
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front().metric(), "sys.host.disk.df.used");
  EXPECT_GT(values.front().value(), 0);
}

}  // namespace
}  // namespace agent::funcs
