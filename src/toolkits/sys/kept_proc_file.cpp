#include "toolkits/sys/kept_proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>

namespace agent::sys {
namespace {

struct KeptFile {
  std::string_view path;
  std::mutex mu;  // guards fd and the reads through it
  int fd = -1;
};

KeptFile* keptFileFor(const std::filesystem::path& path) {
  static KeptFile kept[] = {{"/proc/stat"},     {"/proc/meminfo"}, {"/proc/loadavg"},
                            {"/proc/diskstats"}, {"/proc/net/dev"}, {"/proc/uptime"}};
  for (KeptFile& file : kept) {
    if (path.native() == file.path) return &file;
  }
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
  if (file->fd < 0) file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) return std::nullopt;
  std::string text;
  if (readFromStart(file->fd, text)) return text;
  ::close(file->fd);
  file->fd = -1;
  return std::nullopt;
}

}  // namespace agent::sys
