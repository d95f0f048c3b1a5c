// Reads a file descriptor line by line through a 64 KiB buffer. Lines are returned without their
// "\n"; a last line without one is returned too. Used by one thread at a time; does not own the
// descriptor.
#pragma once

#include <string>
#include <string_view>

namespace agent::cache {

class LineReader {
 public:
  enum class Status { Line, End, Error };

  explicit LineReader(int fd);

  // The next line in `line` (valid until the next call), the end of the file, or a read error
  // (described in `error`; the next call reads again).
  Status Next(std::string_view& line, std::string& error);

 private:
  bool fill(std::string& error);

  int fd_;
  std::string buffer_;
  size_t start_ = 0;  // first unread byte of buffer_
  bool eof_ = false;
};

}  // namespace agent::cache
