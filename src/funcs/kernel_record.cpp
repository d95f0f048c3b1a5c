#include "funcs/kernel_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/file.h"
#include "log/log.h"

namespace agent::funcs {
namespace {

// The record is a dozen bytes; anything longer is not ours.
constexpr size_t kMaxRecordBytes = 64;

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

}  // namespace

std::string KernelRecordPath(const std::string& logdir) {
  // Like fatal.log: an empty log directory is the working directory, never the root.
  if (logdir.empty()) return kKernelRecordName;
  return logdir + "/" + kKernelRecordName;
}

common::Status writeDateToFile(int64_t seconds, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return common::Failure("open " + path + ": " + std::strerror(errno));
  const std::string text = std::to_string(seconds);
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int writeErrno = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    const std::string why = "write " + path + ": " +
                            (written < 0 ? std::strerror(writeErrno) : std::string("short write"));
    log::ERRORF("[sys][WriteDataToFile]Write data to file failed,error: {}\n", why);
    return common::Failure(why);
  }
  return {};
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
