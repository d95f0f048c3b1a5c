// The agent's CPU weight in a version 1 cgroup, and the kernel release it records on the way.
//
// Start-up calls SetCGroupSwitch() and then StartCGroup() once, from the main flow, before the
// collection tasks start; the recorded values are read afterwards by any thread (each behind its
// own lock). The group directory cpu/orvex3_agent must already exist: the agent writes into it
// but never creates it.
#pragma once

#include <stop_token>
#include <string>

#include "common/status.h"

namespace agent::cgroup {

// The CPU weight written to cpu.shares.
inline constexpr const char* kCpuShares = "110";

// Records the kernel release (uname); on failure logs it and leaves ReleaseVersion() empty.
void SetCGroupSwitch();

// The kernel release recorded by SetCGroupSwitch ("" before, or after a failed uname). Read by
// the disk statistics reader's kernel version check.
std::string ReleaseVersion();

// Sleeps 2 seconds (ends early when `token` is stopped, doing nothing), finds the group
// directory, writes the weight to its cpu.shares and the agent's pid to its tasks file. Every
// failure is logged and leaves the agent running without the limit.
void StartCGroup(std::stop_token token = {});

// Fills CGroupDirArmCpu()/CGroupDirArmCpuShare() from the first mount of type "cgroup" in the
// mount table. Fails when the table cannot be read (logged), and with "cgroup arm is not mount"
// when there is no such mount.
common::Status findCGroupsMountPoint();

// Writes `pid` (decimal text, no newline) to the group's tasks file. A failure is logged.
common::Status AddTaskArm(const std::string& pid);

// The group directory and its cpu.shares file ("" until findCGroupsMountPoint succeeds).
std::string CGroupDirArmCpu();
std::string CGroupDirArmCpuShare();

// Test seams: the mount table read (default "/proc/self/mounts") and a root prepended to the
// mount point found there (default ""). Set them before StartCGroup runs.
void SetMountTablePath(std::string path);
void SetCGroupRoot(std::string root);

}  // namespace agent::cgroup
