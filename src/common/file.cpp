/*
 * Reads whole files through raw open and read calls and records which call failed along with its
 * errno. Describe turns that record into a message ready for a log line.
 */
#include "common/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace agent::common {

std::string FileRead::SystemText() const { return std::strerror(error); }

std::string FileRead::Describe(const std::filesystem::path& path) const {
  // Any failure other than kOpen is described as a read.
  const std::string call = failure == Failure::kOpen ? "open" : "read";
  return call + " " + path.string() + ": " + SystemText();
}

FileRead ReadWholeFile(const std::filesystem::path& path) {
  FileRead result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.failure = FileRead::Failure::kOpen;
    result.error = errno;
    return result;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      result.text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      result.failure = FileRead::Failure::kRead;
      result.error = errno;
      result.text.clear();
      break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace agent::common
