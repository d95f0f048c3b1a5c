// Disk capacity: space and inodes of the mounts that collector.filesys selects. The collector
// keeps no samples between runs; the only state is the memory of statfs calls that hung (see
// sys::BoundedStatfs, held by the collector's statfs), so that a dead network mount costs
// neither a thread per run nor the values of the other mounts.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "funcs/mappers.h"
#include "toolkits/sys/device_usage.h"
#include "toolkits/sys/mounts.h"

namespace agent::funcs {

// How long one statfs may take before its mount is skipped for the run.
inline constexpr std::chrono::seconds kStatfsLimit{5};

// The mount filter of the configured lists (absent lists are empty), compiled once.
sys::MountFilter MountFilterOf(const config::FileSysConfig& lists);

// statfs of a list of paths, the answers in the order of the paths.
using StatfsBatch =
    std::function<std::vector<common::Result<sys::FsStats>>(const std::vector<std::string>&)>;

// A new statfs for DfMetrics: statfs(2) bounded by kStatfsLimit on a long-lived worker thread
// (sys::BoundedStatfs), with its own memory of hung mounts, shared by its copies.
sys::StatfsCall NewDiskStatfs();

// The same as a batch: each pass hands its whole list of mounts to the worker at once. The group
// table makes one for the disk capacity collector.
StatfsBatch NewDiskStatfsBatch();

// One pass over <root>/proc/mounts with `statfs`: for each selected mount with blocks, five
// values tagged "device=<d>,mount=<m>" (used, free, used percent, free percent, read-only), then,
// when it has inodes, four inode values and the eight capacity gauges. A mount whose statfs
// fails (or hangs) is logged and skipped; an unreadable mount table gives an empty list. The
// disk capacity group's collector (the group table binds it to a statfs of its own and the
// current configuration).
MetricValues DfMetrics(const config::FileSysConfig& lists, const sys::StatfsCall& statfs,
                       const std::filesystem::path& root = "/");

// The same pass with the lists already compiled (the group table compiles them once per
// configuration snapshot).
MetricValues DfMetrics(const sys::MountFilter& filter, const sys::StatfsCall& statfs,
                       const std::filesystem::path& root = "/");

// The same pass measuring all selected mounts with one batch call (the group table's form).
MetricValues DfMetrics(const sys::MountFilter& filter, const StatfsBatch& statfs,
                       const std::filesystem::path& root = "/");

}  // namespace agent::funcs
