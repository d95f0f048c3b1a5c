// The agent's CPU weight in a version 1 cgroup, and the kernel release it records on the way.
// The group directory cpu/orvex3_agent must already exist: the agent writes into it but never
// creates it.
#pragma once

#include <mutex>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "common/status.h"

namespace agent::cgroup {

// The CPU weight written to cpu.shares.
inline constexpr const char* kCpuShares = "110";

// Where the set-up reads and writes.
struct Paths {
  std::string mountTable = "/proc/self/mounts";  // the mount table read
  std::string root;  // prepended to the mount point found there (tests: a temporary tree)
};

// The agent's cgroup: the owner creates one and calls SetCGroupSwitch() and then StartCGroup()
// once, from the start sequence, before the collection tasks start. The recorded values may be
// read afterwards from any thread (they are guarded by the object's lock).
class CGroup {
 public:
  CGroup(Paths paths, const common::Clock& clock);

  // Records the kernel release (uname); on failure logs it and leaves ReleaseVersion() empty.
  void SetCGroupSwitch();

  // The kernel release recorded by SetCGroupSwitch ("" before, or after a failed uname).
  std::string ReleaseVersion() const;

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
  std::string CGroupDirArmCpu() const;
  std::string CGroupDirArmCpuShare() const;

 private:
  const Paths paths_;
  const common::Clock& clock_;
  mutable std::mutex mu_;  // guards the three fields below
  std::string releaseVersion_;
  std::string dirArmCpu_;
  std::string dirArmCpuShare_;
};

}  // namespace agent::cgroup
