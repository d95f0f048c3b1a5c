/*
 * Walks a directory tree without following symbolic links. For each directory it reports the
 * summed st_size of the directory and everything below it, children before their parent and the
 * root last. DuLines prints the list as du-style lines. Walk holds the result list and the set of
 * device/inode pairs already counted. Directory lists one open directory and hands each name to
 * Entry, which stats it relative to the parent's descriptor and recurses into subdirectories
 * through Directory. The first failure ends the whole walk and discards the partial list.
 */
#include "toolkits/sys/dir_usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace agent::sys {
namespace {

common::Status systemFailure(const char* call, const std::string& path, int error) {
  return common::Failure(fmt::format("{} {}: {}", call, path, std::strerror(error)));
}

class Walk {
 public:
  // The size of the directory open as `fd` (with status `st`) and everything below it; appends
  // the entries of its subdirectories, then its own.
  common::Result<uint64_t> Directory(int fd, const struct stat& st, const std::string& path,
                                     int depth) {
    // Depth is 0 at the root. Directory owns fd on every path: it closes fd itself here and after
    // a failed fdopendir, and through closedir once the listing exists.
    if (depth > kMaxDirDepth) {
      ::close(fd);
      return common::Failure("walk " + path + ": too deep");
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      const int error = errno;
      ::close(fd);
      return systemFailure("opendir", path, error);
    }
    // The directory's own size counts toward its total.
    uint64_t bytes = static_cast<uint64_t>(st.st_size);
    common::Status failed;
    // errno is cleared before each readdir so that a null return can be told apart: the end of the
    // listing leaves errno 0, while an error sets it.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      // The listing's descriptor is the parent for the *at calls, so names resolve against the
      // directory already open rather than by path.
      common::Result<uint64_t> below = Entry(::dirfd(listing), entry->d_name, path, depth);
      if (!below.ok()) {
        failed = below.status();
        break;
      }
      bytes += *below;
      errno = 0;
    }
    const int readError = errno;
    ::closedir(listing);
    // A failure from an entry is checked first, because errno may have been set by that entry's
    // calls.
    if (!failed.ok()) return failed;
    if (readError != 0) return systemFailure("readdir", path, readError);
    usage_.push_back({bytes, path});
    return bytes;
  }

  // The size counted for one entry of the directory `parent` (its path `parentPath`).
  common::Result<uint64_t> Entry(int parent, const char* name, const std::string& parentPath,
                                 int depth) {
    const std::string path = parentPath + (parentPath.ends_with('/') ? "" : "/") + name;
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry removed between readdir and the stat counts as 0 instead of failing the walk. The
      // same holds for open below.
      if (errno == ENOENT) return 0;
      return systemFailure("lstat", path, errno);
    }
    // A file with several hard links is counted once, at its first path. Later links add 0.
    if (!firstVisit(st)) return 0;
    if (!S_ISDIR(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return 0;
      return systemFailure("open", path, errno);
    }
    return Directory(fd, st, path, depth + 1);
  }

  // False for a directory or a file with several links that was counted already.
  bool firstVisit(const struct stat& st) {
    // A file with a single link cannot be met twice, so only directories and multiply linked files
    // go into the set.
    if (!S_ISDIR(st.st_mode) && st.st_nlink <= 1) return true;
    return seen_.insert({st.st_dev, st.st_ino}).second;
  }

  std::vector<DirUsage> usage_;

 private:
  std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace

common::Result<std::vector<DirUsage>> ApparentDirSizes(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return systemFailure("lstat", path, errno);
  Walk walk;
  // A root that is not a directory gives a single entry with its own size.
  if (!S_ISDIR(st.st_mode)) return std::vector<DirUsage>{{static_cast<uint64_t>(st.st_size), path}};
  // Records the root in the set, so the walk never counts it again.
  walk.firstVisit(st);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return systemFailure("open", path, errno);
  const common::Result<uint64_t> total = walk.Directory(fd, st, path, 0);
  if (!total.ok()) return total.status();
  // The root's total is already the last entry of usage_, so total itself is not needed.
  return std::move(walk.usage_);
}

std::string DuLines(const std::vector<DirUsage>& usage) {
  std::string text;
  // Prints one "bytes<TAB>path" line per entry, in walk order.
  for (const DirUsage& entry : usage) text += fmt::format("{}\t{}\n", entry.bytes, entry.path);
  return text;
}

}  // namespace agent::sys
