/*
 * Measures the capacity of each mount that a filter selects. ListMountPoint gives the mounts, one
 * batch statfs measures their decoded paths, ComputeDeviceUsage turns each answer into a
 * DeviceUsage, and appendValues and setGauges turn that into tagged values and gauge series. The
 * other two DfMetrics forms only adapt their inputs to the batch form, by compiling the lists or
 * by wrapping a single-path statfs. The statfs factories keep their BoundedStatfs in a shared_ptr,
 * so every copy of one returned function shares one worker and one memory of hung mounts.
 */
#include "funcs/df.h"

#include <fmt/format.h>

#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "funcs/pattern_lists.h"
#include "log/log.h"
#include "toolkits/sys/bounded_statfs.h"

namespace agent::funcs {
namespace {

void appendValues(const sys::DeviceUsage& u, MetricValues& out) {
  // A single tag carries both device and mount, e.g. "device=/dev/sda1,mount=/", and every value
  // of the mount shares it.
  const std::vector<std::string> tags = {
      fmt::format("device={},mount={}", u.MountDevice, u.MountPoint)};
  const std::pair<const char*, double> blocks[] = {
      {"sys.host.disk.df.used", static_cast<double>(u.BlocksUsed)},
      {"sys.host.disk.df.free", static_cast<double>(u.BlocksFree)},
      {"sys.host.disk.df.used.percent", u.BlocksUsedPercent},
      {"sys.host.disk.df.free.percent", u.BlocksFreePercent},
      {"sys.host.disk.fs.ro", u.ReadOnly},
  };
  for (const auto& [metric, value] : blocks) {
    out.push_back(NewMetricValue(metric, value, kGaugeType, tags));
  }
  // A mount that reports no inodes gets only the five block values.
  if (u.InodesAll == 0) return;
  const std::pair<const char*, double> inodes[] = {
      {"sys.host.disk.inodes.used", static_cast<double>(u.InodesUsed)},
      {"sys.host.disk.inodes.free", static_cast<double>(u.InodesFree)},
      {"sys.host.disk.inodes.used.percent", u.InodesUsedPercent},
      {"sys.host.disk.inodes.free.percent", u.InodesFreePercent},
  };
  for (const auto& [metric, value] : inodes) {
    out.push_back(NewMetricValue(metric, value, kGaugeType, tags));
  }
}

void setGauges(const sys::DeviceUsage& u) {
  HostGauges& g = Gauges();
  // The label values are in the {device, mount} order that the capacity families were built with.
  const metrics::GaugeVec::LabelValues labels = {u.MountDevice, u.MountPoint};
  g.diskDfFree->Set(labels, static_cast<double>(u.BlocksFree));
  g.diskDfUsed->Set(labels, static_cast<double>(u.BlocksUsed));
  g.diskDfFreePercent->Set(labels, u.BlocksFreePercent);
  g.diskDfUsedPercent->Set(labels, u.BlocksUsedPercent);
  g.diskInodesFree->Set(labels, static_cast<double>(u.InodesFree));
  g.diskInodesUsed->Set(labels, static_cast<double>(u.InodesUsed));
  g.diskInodesFreePercent->Set(labels, u.InodesFreePercent);
  g.diskInodesUsedPercent->Set(labels, u.InodesUsedPercent);
}

}  // namespace

sys::MountFilter MountFilterOf(const config::FileSysConfig& lists) {
  return {CompilePatterns(lists.fileSystem), CompilePatterns(lists.mountDevice),
          CompilePatterns(lists.mountPoint)};
}

sys::StatfsCall NewDiskStatfs() {
  // Copies of the returned function share this one BoundedStatfs, while each NewDiskStatfs call
  // makes a fresh one with an empty memory.
  return [bounded = std::make_shared<sys::BoundedStatfs>(sys::SystemStatfs, kStatfsLimit)](
             const std::string& path) { return (*bounded)(path); };
}

StatfsBatch NewDiskStatfsBatch() {
  return [bounded = std::make_shared<sys::BoundedStatfs>(sys::SystemStatfs, kStatfsLimit)](
             const std::vector<std::string>& paths) { return (*bounded)(paths); };
}

MetricValues DfMetrics(const config::FileSysConfig& lists, const sys::StatfsCall& statfs,
                       const std::filesystem::path& root) {
  return DfMetrics(MountFilterOf(lists), statfs, root);
}

MetricValues DfMetrics(const sys::MountFilter& filter, const sys::StatfsCall& statfs,
                       const std::filesystem::path& root) {
  // statfs is captured by reference, so oneByOne is valid only during this call. It measures the
  // paths in order, one call each, so the answers stay aligned with the paths.
  const StatfsBatch oneByOne = [&statfs](const std::vector<std::string>& paths) {
    std::vector<common::Result<sys::FsStats>> answers;
    answers.reserve(paths.size());
    for (const std::string& path : paths) answers.push_back(statfs(path));
    return answers;
  };
  return DfMetrics(filter, oneByOne, root);
}

MetricValues DfMetrics(const sys::MountFilter& filter, const StatfsBatch& statfs,
                       const std::filesystem::path& root) {
  MetricValues out;
  const common::Result<std::vector<sys::MountEntry>> mounts = sys::ListMountPoint(filter, root);
  if (!mounts.ok()) {
    log::ERROR("[funcs][DfMetrics] get disk mount point failed:", mounts.message());
    return out;
  }
  std::vector<std::string> paths;
  paths.reserve(mounts->size());
  // statfs gets the decoded path, while ComputeDeviceUsage, the tags and the gauge labels get
  // mount.mountPoint as the mount table writes it.
  for (const auto& mount : *mounts) paths.push_back(sys::DecodeMountWord(mount.mountPoint));
  // stats[i] is read for mounts[i] below, so the batch must return exactly one answer per path, in
  // path order.
  const std::vector<common::Result<sys::FsStats>> stats = statfs(paths);

  // Each mount gives at most nine values: five block values and four inode values.
  out.reserve(mounts->size() * 9);
  for (size_t i = 0; i < mounts->size(); ++i) {
    const sys::MountEntry& mount = (*mounts)[i];
    if (!stats[i].ok()) {
      log::ERROR("[funcs][DfMetrics] collect disk capacity failed:", stats[i].message(),
                 mount.device, mount.mountPoint);
      continue;
    }
    const sys::DeviceUsage usage =
        sys::ComputeDeviceUsage(mount.device, mount.mountPoint, mount.readOnly, *stats[i]);
    // A mount without blocks gives no values and leaves its gauges as they were.
    if (usage.BlocksAll == 0) continue;
    appendValues(usage, out);
    // Only mounts with inodes update the gauges, so all eight capacity series of an inode-less
    // mount, block ones included, keep their former values.
    if (usage.InodesAll != 0) setGauges(usage);
  }
  return out;
}

}  // namespace agent::funcs
