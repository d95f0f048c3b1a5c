#include "cgroup/cgroup.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/task.h"
#include "log/log.h"

namespace agent::cgroup {
namespace {

struct State {
  std::mutex mu;  // guards every field
  std::string releaseVersion;
  std::string dirArmCpu;
  std::string dirArmCpuShare;
  std::string mountTable = "/proc/self/mounts";
  std::string root;
};

State& state() {
  static State s;
  return s;
}

std::string get(std::string State::*field) {
  std::lock_guard lock(state().mu);
  return state().*field;
}

void set(std::string State::*field, std::string value) {
  std::lock_guard lock(state().mu);
  state().*field = std::move(value);
}

// Replaces the file's content with `text`, creating it with `mode` when missing.
common::Status writeFile(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return common::Failure("open " + path + ": " + std::strerror(errno));
  common::Status written;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    written = common::Failure("write " + path + ": " + std::strerror(errno));
  }
  close(fd);
  return written;
}

std::vector<std::string> splitSpaces(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space - start));
    if (space == std::string::npos) return fields;
    start = space + 1;
  }
}

}  // namespace

void SetCGroupSwitch() {
  utsname info{};
  if (uname(&info) != 0) {
    log::ERRORF("[cgroup][SetCGroupSwitch] Get uname info error: %s\n", std::strerror(errno));
    return;
  }
  set(&State::releaseVersion, std::string(info.release, strnlen(info.release, 65)));
}

std::string ReleaseVersion() { return get(&State::releaseVersion); }
std::string CGroupDirArmCpu() { return get(&State::dirArmCpu); }
std::string CGroupDirArmCpuShare() { return get(&State::dirArmCpuShare); }
void SetMountTablePath(std::string path) { set(&State::mountTable, std::move(path)); }
void SetCGroupRoot(std::string root) { set(&State::root, std::move(root)); }

common::Status findCGroupsMountPoint() {
  const std::string table = get(&State::mountTable);
  std::ifstream in(table);
  if (!in) {
    std::string error = "open " + table + ": " + std::strerror(errno);
    log::ERROR("[cgroup][findCGroupsMountPoint] read /proc/self/mounts failed:", error);
    return common::Failure(std::move(error));
  }
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields = splitSpaces(line);
    if (fields.size() < 3 || fields[2] != "cgroup") continue;
    const std::string& mountPoint = fields[1];
    size_t slash = mountPoint.rfind('/');
    std::string parent = slash == std::string::npos ? "" : mountPoint.substr(0, slash);
    std::string dir = get(&State::root) + parent + "/cpu/orvex3_agent";
    std::lock_guard lock(state().mu);
    state().dirArmCpu = dir;
    state().dirArmCpuShare = dir + "/cpu.shares";
    return {};
  }
  if (in.bad()) {
    std::string error = "read " + table + ": " + std::strerror(errno);
    log::ERROR("[cgroup][findCGroupsMountPoint] readline /proc/self/mounts failed:", error);
    return common::Failure(std::move(error));
  }
  return common::Failure("cgroup arm is not mount");
}

common::Status AddTaskArm(const std::string& pid) {
  std::cout << "add " << pid << std::endl;
  common::Status added = writeFile(CGroupDirArmCpu() + "/tasks", pid, 0644);
  if (!added.ok()) log::ERROR("[cgroup][AddTask] failed to add cpu tasks,", added.message());
  return added;
}

void StartCGroup(std::stop_token token) {
  if (!common::SleepFor(token, std::chrono::seconds(2))) return;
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
  static_cast<void>(AddTaskArm(std::to_string(getpid())));  // a failure is logged there
}

}  // namespace agent::cgroup
