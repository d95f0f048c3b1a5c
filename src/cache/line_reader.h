// Reads a file descriptor line by line through a 64 KiB buffer. Lines are returned without their
// "\n"; a last line without one is returned too. A line longer than the limit (1 MiB by default)
// is never held whole: its first `limit` bytes are kept, the rest is read and dropped up to the
// next "\n", and the reader reports it as too long. So the reader holds a few times the limit
// at most, whatever the input. Used by one thread at a time; does not own the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace agent::cache {

class LineReader {
 public:
  // What Next found.
  enum class Kind { Line, TooLong, End };

  static constexpr size_t kMaxLine = 1 << 20;

  explicit LineReader(int fd, size_t maxLine = kMaxLine);

  // The next line in `line` (valid until the next call); TooLong with the line's first bytes in
  // `line` when it is longer than the limit; the end of the file; or a failed read (the next
  // call reads again, from where it stopped).
  common::Result<Kind> Next(std::string_view& line);

  // The whole length of the line last returned (for a too long line, more than line.size()).
  uint64_t LineLength() const { return lineLength_; }

 private:
  common::Status fill();
  // Keeps the first maxLine_ bytes of the unread partial line and starts dropping the rest.
  void beginLongLine();
  // Drops bytes up to the next "\n"; true (line set) once the long line is over.
  bool dropLongLine(std::string_view& line);

  int fd_;
  size_t maxLine_;
  std::string buffer_;
  size_t start_ = 0;  // first unread byte of buffer_
  bool eof_ = false;
  bool inLongLine_ = false;
  std::string longHead_;  // first maxLine_ bytes of the line being dropped
  uint64_t lineLength_ = 0;
};

}  // namespace agent::cache
