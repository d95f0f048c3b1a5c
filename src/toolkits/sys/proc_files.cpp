/*
 * Reads small per-process files through one directory descriptor and one growing buffer. The
 * constructor opens <root>/proc once and keeps its errno. Read and ReadUpTo differ only in what
 * happens at the size limit, and read does the openat and the chunked reads. failure formats every
 * error in the same "call path: text" shape. Each result points into buffer_, so the next call
 * overwrites it.
 */
#include "toolkits/sys/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

constexpr size_t kChunk = 16 * 1024;
constexpr size_t kMaxFile = 1024 * 1024;

}  // namespace

ProcFiles::ProcFiles(const std::filesystem::path& root) : proc_(UnderRoot(root, "/proc")) {
  dirFd_ = ::open(proc_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The error is kept so that every later Read reports why the directory could not be opened.
  if (dirFd_ < 0) openError_ = errno;
}

ProcFiles::~ProcFiles() {
  if (dirFd_ >= 0) ::close(dirFd_);
}

common::Status ProcFiles::failure(const char* call, int32_t pid, std::string_view name,
                                  int error) const {
  const std::string path = (proc_ / std::to_string(pid) / name).string();
  // An error of 0 stands for the size limit being reached.
  return common::Failure(std::string(call) + " " + path + ": " +
                         (error != 0 ? std::strerror(error) : "file too large"));
}

common::Result<std::string_view> ProcFiles::Read(int32_t pid, std::string_view name) {
  return read(pid, name, kMaxFile, false);
}

common::Result<std::string_view> ProcFiles::ReadUpTo(int32_t pid, std::string_view name,
                                                     size_t limit) {
  return read(pid, name, limit, true);
}

common::Result<std::string_view> ProcFiles::read(int32_t pid, std::string_view name, size_t limit,
                                                 bool truncate) {
  if (dirFd_ < 0) return failure("open", pid, name, openError_);
  char relative[64];
  const int length = std::snprintf(relative, sizeof relative, "%d/%.*s", pid,
                                   static_cast<int>(name.size()), name.data());
  if (length < 0 || static_cast<size_t>(length) >= sizeof relative) {
    return failure("open", pid, name, ENAMETOOLONG);
  }
  const int fd = ::openat(dirFd_, relative, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("open", pid, name, errno);
  size_t used = 0;
  int error = 0;
  for (;;) {
    // Chunks are 16 KiB and never go past the limit. The buffer only grows, so later files reuse
    // its space.
    const size_t want = std::min(kChunk, limit - used);
    if (buffer_.size() < used + want) buffer_.resize(used + want);
    const ssize_t n = ::read(fd, buffer_.data() + used, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    used += static_cast<size_t>(n);
    // A short read of a pseudo-file or a regular file is its end: no second call to learn that.
    if (static_cast<size_t>(n) < want) break;
    // Reaching the limit with full chunks counts as too large for Read. A file of exactly 1 MiB
    // fills 64 chunks of 16 KiB and fails, while ReadUpTo keeps the first `limit` bytes instead.
    if (used >= limit) {
      if (truncate) break;
      ::close(fd);
      return failure("read", pid, name, 0);
    }
  }
  ::close(fd);
  if (error != 0) return failure("read", pid, name, error);
  return std::string_view(buffer_.data(), used);
}

}  // namespace agent::sys
