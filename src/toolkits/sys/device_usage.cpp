/*
 * Turns statfs counts into a usage record in bytes, inodes and percentages. BuildDeviceUsage ties
 * the measuring, done by any StatfsCall such as SystemStatfs, to the computing done by
 * ComputeDeviceUsage.
 */
#include "toolkits/sys/device_usage.h"

#include <sys/statfs.h>

#include <cerrno>
#include <cstring>

#include "toolkits/sys/mounts.h"

namespace agent::sys {
namespace {

double usedPercent(uint64_t used, uint64_t denominator) {
  // A denominator of 0 gives 100 rather than dividing by zero, so an empty filesystem reads as
  // full.
  if (denominator == 0) return 100;
  return 100.0 * static_cast<double>(used) / static_cast<double>(denominator);
}

}  // namespace

common::Result<FsStats> SystemStatfs(const std::string& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) {
    return common::Failure("statfs " + path + ": " + std::strerror(errno));
  }
  FsStats out;
  out.blocks = st.f_blocks;
  out.blocksFree = st.f_bfree;
  out.blocksAvail = st.f_bavail;
  out.files = st.f_files;
  out.filesFree = st.f_ffree;
  out.fragmentSize = static_cast<uint64_t>(st.f_frsize);
  return out;
}

DeviceUsage ComputeDeviceUsage(const std::string& device, const std::string& mountPoint,
                               const std::string& readOnly, const FsStats& stats) {
  DeviceUsage usage;
  usage.MountDevice = device;
  usage.MountPoint = mountPoint;

  const uint64_t usedBlocks = stats.blocks - stats.blocksFree;
  usage.BlocksAll = stats.blocks * stats.fragmentSize;
  usage.BlocksUsed = usedBlocks * stats.fragmentSize;
  usage.BlocksFree = stats.blocksAvail * stats.fragmentSize;
  // Example: 1000 blocks, 300 free, 200 available gives 700 used and 700 / (700 + 200) = 77.8 %.
  // The 100 reserved blocks count in neither. With a 4096-byte fragment size, BlocksAll is
  // 4096000.
  usage.BlocksUsedPercent =
      stats.blocks == 0 ? 100 : usedPercent(usedBlocks, usedBlocks + stats.blocksAvail);
  // The free share is the complement of the used share, so it is also what unprivileged users see:
  // 22.2 % in the example above.
  usage.BlocksFreePercent = 100 - usage.BlocksUsedPercent;

  usage.InodesAll = stats.files;
  // Example: 1000 inodes with 250 free gives 750 used and 75 %.
  usage.InodesUsed = stats.files - stats.filesFree;
  usage.InodesFree = stats.filesFree;
  usage.InodesUsedPercent = usedPercent(usage.InodesUsed, stats.files);
  usage.InodesFreePercent = 100 - usage.InodesUsedPercent;

  // Only the exact string "1" marks the mount read-only. Anything else gives 0.
  usage.ReadOnly = readOnly == "1" ? 1 : 0;
  return usage;
}

common::Result<DeviceUsage> BuildDeviceUsage(const std::string& device,
                                             const std::string& mountPoint,
                                             const std::string& readOnly,
                                             const StatfsCall& statfs) {
  // Only the call gets the decoded path. The record keeps the mount table word as given.
  const common::Result<FsStats> stats = statfs(DecodeMountWord(mountPoint));
  if (!stats.ok()) return stats.status();
  return ComputeDeviceUsage(device, mountPoint, readOnly, *stats);
}

}  // namespace agent::sys
