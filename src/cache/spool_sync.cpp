#include "cache/spool_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/log.h"

namespace agent::cache {
namespace {

// Opens `path` with `flags`, runs `sync` on it and closes it. A path that has gone since (the
// refill delivered the file) needs nothing.
void SyncPath(const std::string& path, int flags, int (*sync)(int)) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) log::ERRORF("[cache][spoolSync] open {}: {}", path, std::strerror(errno));
    return;
  }
  if (sync(fd) != 0) log::ERRORF("[cache][spoolSync] sync {}: {}", path, std::strerror(errno));
  ::close(fd);
}

}  // namespace

SpoolSync::SpoolSync(Clock clock) : clock_(std::move(clock)) {}

void SpoolSync::Written(const std::string& path, const std::string& dir) {
  files_.insert(path);
  if (!dir.empty()) dirs_.insert(dir);
}

bool SpoolSync::FlushIfDue() {
  if (files_.empty() && dirs_.empty()) return false;
  const auto now = clock_();
  if (flushedOnce_ && now - last_ < kPeriod) return false;
  for (const std::string& file : files_) SyncPath(file, O_WRONLY, ::fdatasync);
  for (const std::string& dir : dirs_) SyncPath(dir, O_RDONLY | O_DIRECTORY, ::fsync);
  files_.clear();
  dirs_.clear();
  last_ = now;
  flushedOnce_ = true;
  ++flushes_;
  return true;
}

}  // namespace agent::cache
