#include "toolkits/sys/kept_proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>

namespace agent::sys {
namespace {

struct KeptFile {
  std::string_view path;
  bool mayGiveUp = false;  // a file that fails its first read is read the ordinary way from then on
  std::mutex mu;           // guards fd, givenUp and the reads through fd
  int fd = -1;
  bool givenUp = false;
};

// An interface's link speed, /sys/class/net/<name>/speed: the open walks the class link into
// the device tree, a third of the interface sampler's time. The interfaces are the host's, so
// their number is bounded here, not by the host.
constexpr std::string_view kNetClass = "/sys/class/net/";
constexpr std::string_view kSpeed = "/speed";
constexpr size_t kMaxKeptSpeedFiles = 32;

bool isLinkSpeedPath(std::string_view path) {
  if (!path.starts_with(kNetClass) || !path.ends_with(kSpeed)) return false;
  if (path.size() <= kNetClass.size() + kSpeed.size()) return false;
  const std::string_view name =
      path.substr(kNetClass.size(), path.size() - kNetClass.size() - kSpeed.size());
  return name.find('/') == std::string_view::npos && name != "." && name != "..";
}

KeptFile* keptSpeedFileFor(const std::string& path) {
  static std::mutex mu;  // guards files (each file's own mutex guards its descriptor)
  static std::map<std::string, KeptFile, std::less<>> files;
  std::lock_guard lock(mu);
  auto it = files.find(path);
  if (it == files.end()) {
    if (files.size() >= kMaxKeptSpeedFiles) return nullptr;
    it = files.try_emplace(path).first;
    it->second.path = it->first;
    // Interfaces without a link speed (loopback, virtual ones) fail every read: after the first
    // they cost no more than before, one ordinary read.
    it->second.mayGiveUp = true;
  }
  return &it->second;
}

KeptFile* keptFileFor(const std::filesystem::path& path) {
  static KeptFile kept[] = {{"/proc/stat"},     {"/proc/meminfo"}, {"/proc/loadavg"},
                            {"/proc/diskstats"}, {"/proc/net/dev"}, {"/proc/uptime"}};
  for (KeptFile& file : kept) {
    if (path.native() == file.path) return &file;
  }
  if (isLinkSpeedPath(path.native())) return keptSpeedFileFor(path.native());
  return nullptr;
}

// Reads from offset 0 to the end; false on a read error.
bool readFromStart(int fd, std::string& text) {
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      at += n;
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

std::optional<std::string> ReadKeptProcFile(const std::filesystem::path& path) {
  KeptFile* file = keptFileFor(path);
  if (file == nullptr) return std::nullopt;
  std::lock_guard lock(file->mu);
  if (file->givenUp) return std::nullopt;
  const bool fresh = file->fd < 0;
  if (fresh) file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) return std::nullopt;
  std::string text;
  if (readFromStart(file->fd, text)) return text;
  ::close(file->fd);
  file->fd = -1;
  file->givenUp = fresh && file->mayGiveUp;
  return std::nullopt;
}

}  // namespace agent::sys
