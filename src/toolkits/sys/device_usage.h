// Space and inode usage of one mounted filesystem, measured with statfs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/status.h"

namespace agent::sys {

// The counts of one statfs result that the usage is computed from.
struct FsStats {
  uint64_t blocks = 0;       // total data blocks
  uint64_t blocksFree = 0;   // free blocks
  uint64_t blocksAvail = 0;  // free blocks available to unprivileged users
  uint64_t files = 0;        // total inodes
  uint64_t filesFree = 0;    // free inodes
  uint64_t fragmentSize = 0;
};

// Measures the filesystem mounted at `path`.
using StatfsCall = std::function<common::Result<FsStats>(const std::string& path)>;

// statfs(2) on `path`.
common::Result<FsStats> SystemStatfs(const std::string& path);

struct DeviceUsage {
  std::string MountDevice;
  std::string MountPoint;
  uint64_t BlocksAll = 0;
  uint64_t BlocksUsed = 0;
  uint64_t BlocksFree = 0;
  double BlocksUsedPercent = 0;
  double BlocksFreePercent = 0;
  uint64_t InodesAll = 0;
  uint64_t InodesUsed = 0;
  uint64_t InodesFree = 0;
  double InodesUsedPercent = 0;
  double InodesFreePercent = 0;
  double ReadOnly = 0;
};

// The usage record of one mount from its statfs counts. Byte fields are counts times the
// fragment size. The used percentage is that seen by unprivileged users: blocks reserved for the
// superuser count neither as used nor as available. A filesystem without blocks (or without
// inodes) is 100 % used; so is one with blocks of which nothing is either used or available.
DeviceUsage ComputeDeviceUsage(const std::string& device, const std::string& mountPoint,
                               const std::string& readOnly, const FsStats& stats);

// Measures `mountPoint` through `statfs` (the mount table word; its octal escapes are decoded
// for the call) and computes the record. A failure is the call's.
common::Result<DeviceUsage> BuildDeviceUsage(const std::string& device,
                                             const std::string& mountPoint,
                                             const std::string& readOnly,
                                             const StatfsCall& statfs);

}  // namespace agent::sys
