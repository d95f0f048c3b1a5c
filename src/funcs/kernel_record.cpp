#include "funcs/kernel_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "common/errno_text.h"
#include "common/file.h"
#include "log/log.h"

namespace agent::funcs {
namespace {

// The record is a dozen bytes; anything longer is not ours.
constexpr size_t kMaxRecordBytes = 64;
// The new record is written under the record's name with this suffix, then renamed over it.
constexpr const char* kTemporarySuffix = ".tmp";

common::Result<int64_t> readRecord(const std::string& path) {
  const common::FileRead read = common::ReadWholeFile(path);
  if (!read.ok() || read.text.empty()) {
    const std::string why = read.ok() ? "" : read.Describe(path);
    log::ERRORF("[sys][readOrWriteData] Read record file failed or empty file,error: {}\n", why);
    return common::Failure(read.ok() ? "empty record file " + path : why);
  }
  const std::string_view text(read.text.data(), std::min(read.text.size(), kMaxRecordBytes));
  const std::string_view first = text.substr(0, text.find(' '));
  int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), seconds);
  if (ec != std::errc() || end != first.data() + first.size()) {
    const std::string why = "parsing \"" + std::string(first) + "\": invalid syntax";
    log::ERRORF("[sys][readOrWriteData] time string(byte[]) to int64 failed,error: {}\n", why);
    return common::Failure(why);
  }
  return seconds;
}

// Writes `text` into a new file beside `path` and renames it over `path`, so that the record is
// at every moment either the old one or the new one, whole. The new file takes the mode of the
// record it replaces (0644 less the umask for the first one). A failure after the new file was
// opened is logged and the new file removed.
common::Status replaceRecord(const std::string& text, const std::string& path) {
  const std::string temporary = path + kTemporarySuffix;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return common::ErrnoFailure("open " + temporary, errno);
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) static_cast<void>(::fchmod(fd, old.st_mode & 07777));
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int writeErrno = errno;
  ::close(fd);
  common::Status failed;
  if (written != static_cast<ssize_t>(text.size())) {
    failed = written < 0 ? common::ErrnoFailure("write " + temporary, writeErrno)
                         : common::Failure("write " + temporary + ": short write");
  } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
    failed = common::ErrnoFailure("rename " + temporary + " to " + path, errno);
  }
  if (!failed.ok()) {
    ::unlink(temporary.c_str());
    log::ERRORF("[sys][WriteDataToFile]Write data to file failed,error: {}\n", failed.message());
  }
  return failed;
}

}  // namespace

std::string KernelRecordPath(const std::string& logdir) {
  // Like fatal.log: an empty log directory is the working directory, never the root.
  if (logdir.empty()) return kKernelRecordName;
  return logdir + "/" + kKernelRecordName;
}

common::Status writeDateToFile(int64_t seconds, const std::string& path) {
  return replaceRecord(std::to_string(seconds), path);
}

common::Result<int64_t> readOrWriteData(int64_t seconds, int option, const std::string& path) {
  switch (option) {
    case 0:
      return readRecord(path);
    case 1: {
      common::Status written = writeDateToFile(seconds, path);
      if (!written.ok()) return written;
      return seconds;
    }
    default:
      return common::Failure("bad option");
  }
}

}  // namespace agent::funcs
