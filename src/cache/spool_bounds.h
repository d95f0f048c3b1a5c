// The size of a spool directory and its two bounds.
//
// A spool file is a regular file of the directory whose name is a decimal stamp (cache/spool.h).
// The bounds, read from the configuration at each write: resend.max_size_mb (the bytes of the
// directory's spool files) and resend.min_free_percent (the free share of the filesystem holding
// the directory); 0 leaves a bound out. Before a write of `need` bytes that would pass either
// bound, MakeRoom removes the directory's oldest spool files until the write fits. It never
// removes the file the write goes to, so the write itself always takes place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/status.h"

namespace agent::cache {

// What a spool directory holds.
struct SpoolUsage {
  int64_t files = 0;
  int64_t bytes = 0;
  std::optional<int64_t> oldest;  // stamp of the oldest spool file

  // Adds the figures of another directory.
  void Add(const SpoolUsage& other);
};

// The spool files of `dir` (none when it does not exist or cannot be listed).
SpoolUsage MeasureSpool(const std::string& dir);

// Room on the filesystem holding a path, in bytes.
struct FsSpace {
  uint64_t total = 0;
  uint64_t available = 0;  // to an unprivileged writer
};
using SpaceProbe = std::function<common::Result<FsSpace>(const std::string& path)>;

// statvfs(2) of `path`.
common::Result<FsSpace> StatFsSpace(const std::string& path);

struct SpoolLimits {
  int64_t maxBytes = 0;        // 0: no size bound
  int64_t minFreePercent = 0;  // 0: no free-space floor

  bool None() const { return maxBytes <= 0 && minFreePercent <= 0; }
};

// The limits of the current configuration.
SpoolLimits CurrentSpoolLimits();

// Removes the oldest spool files of `dir` other than the one named `keep` until `need` more bytes
// fit within `limits`. Each removal is logged with the file and the number of its values, and
// counted (SpoolDroppedNum). Returns the number of values dropped. A filesystem whose room
// cannot be read leaves the floor unchecked, and so does one that removing every other spool file
// would not bring to the floor (other data fills it): the spool is then not emptied for nothing.
int64_t MakeRoom(const std::string& dir, const std::string& keep, uint64_t need,
                 const SpoolLimits& limits, const SpaceProbe& space);

}  // namespace agent::cache
