/*
 * Places the agent's own process in a version 1 cgroup. It reads the mount table and takes the
 * first mount of type "cgroup" to derive the group directory. It then writes the CPU weight to
 * that directory's cpu.shares and the process id to its tasks file. The derived paths and the
 * kernel release are stored under mu_ and read back through the accessors. StartCGroup must
 * therefore find the mount point before anything is written; until then the accessors return empty
 * strings.
 */
#include "cgroup/cgroup.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "common/file.h"
#include "common/split.h"
#include "log/log.h"

namespace agent::cgroup {
namespace {

// Replaces the file's content with `text`, creating it with `mode` when missing.
common::Status writeFile(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return common::Failure("open " + path + ": " + std::strerror(errno));
  common::Status written;
  // A short write counts as a failure too. The descriptor is closed on every path after a
  // successful open, and the default Status is the success result.
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    written = common::Failure("write " + path + ": " + std::strerror(errno));
  }
  close(fd);
  return written;
}

}  // namespace

CGroup::CGroup(Paths paths, const common::Clock& clock) : paths_(std::move(paths)), clock_(clock) {}

void CGroup::SetCGroupSwitch() {
  utsname info{};
  if (uname(&info) != 0) {
    log::ERRORF("[cgroup][SetCGroupSwitch] Get uname info error: {}\n", std::strerror(errno));
    return;
  }
  std::lock_guard lock(mu_);
  // Copies at most 65 bytes of the release field, stopping at its first NUL.
  releaseVersion_ = std::string(info.release, strnlen(info.release, 65));
}

std::string CGroup::ReleaseVersion() const {
  std::lock_guard lock(mu_);
  return releaseVersion_;
}

std::string CGroup::CGroupDirArmCpu() const {
  std::lock_guard lock(mu_);
  return dirArmCpu_;
}

std::string CGroup::CGroupDirArmCpuShare() const {
  std::lock_guard lock(mu_);
  return dirArmCpuShare_;
}

common::Status CGroup::findCGroupsMountPoint() {
  const std::string& table = paths_.mountTable;
  const common::FileRead read = common::ReadWholeFile(table);
  if (read.failure == common::FileRead::Failure::kOpen) {
    std::string error = read.Describe(table);
    log::ERROR("[cgroup][findCGroupsMountPoint] read /proc/self/mounts failed:", error);
    return common::Failure(std::move(error));
  }
  if (read.failure == common::FileRead::Failure::kRead) {
    std::string error = read.Describe(table);
    log::ERROR("[cgroup][findCGroupsMountPoint] readline /proc/self/mounts failed:", error);
    return common::Failure(std::move(error));
  }
  std::optional<std::string> dir;
  common::ForEachLine(read.text, [&](std::string_view line) {
    // Only the first cgroup mount counts; later lines are still visited but ignored.
    if (dir) return;
    const std::vector<std::string_view> fields = common::Split(line, ' ');
    if (fields.size() < 3 || fields[2] != "cgroup") return;
    const std::string_view mountPoint = fields[1];
    const size_t slash = mountPoint.rfind('/');
    const std::string_view parent =
        slash == std::string_view::npos ? "" : mountPoint.substr(0, slash);
    // Example: fields[1] "/sys/fs/cgroup/cpu,cpuacct" gives the parent "/sys/fs/cgroup", and with
    // an empty root the directory "/sys/fs/cgroup/cpu/orvex3_agent".
    dir = paths_.root + std::string(parent) + "/cpu/orvex3_agent";
  });
  if (!dir) return common::Failure("cgroup arm is not mount");
  std::lock_guard lock(mu_);
  dirArmCpu_ = *dir;
  dirArmCpuShare_ = *dir + "/cpu.shares";
  return {};
}

common::Status CGroup::AddTaskArm(const std::string& pid) {
  std::cout << "add " << pid << std::endl;
  // The tasks path is built from the directory that findCGroupsMountPoint found.
  common::Status added = writeFile(CGroupDirArmCpu() + "/tasks", pid, 0644);
  if (!added.ok()) log::ERROR("[cgroup][AddTask] failed to add cpu tasks,", added.message());
  return added;
}

void CGroup::StartCGroup(std::stop_token token) {
  // A stop during the wait returns before any file is touched.
  if (!clock_.SleepFor(token, std::chrono::seconds(2))) return;
  if (common::Status found = findCGroupsMountPoint(); !found.ok()) {
    log::ERROR("[cgroup][StartCGroup] start cgroup failed,", found.message());
    return;
  }
  const std::string share = CGroupDirArmCpuShare();
  std::cout << share << std::endl;
  if (common::Status written = writeFile(share, kCpuShares, 0755); !written.ok()) {
    log::ERROR("[cgroup][StartCGroup] failed to set cgroups cpu.shares,", written.message());
    return;
  }
  // Runs only after cpu.shares was written.
  static_cast<void>(AddTaskArm(std::to_string(getpid())));  // a failure is logged there
}

}  // namespace agent::cgroup
