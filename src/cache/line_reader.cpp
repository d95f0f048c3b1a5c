/*
 * Splits a descriptor into lines. Next scans the buffer for a newline and calls fill when none is
 * found; fill drops the consumed bytes and appends one chunk. Once an unfinished line passes the
 * limit, Next switches to a dropping mode through beginLongLine and dropLongLine.
 */
#include "cache/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace agent::cache {
namespace {
constexpr size_t kChunk = 64 * 1024;
}

LineReader::LineReader(int fd, size_t maxLine) : fd_(fd), maxLine_(maxLine) {
  buffer_.reserve(2 * kChunk);
}

common::Result<LineReader::Kind> LineReader::Next(std::string_view& line) {
  // searchFrom skips bytes already known to hold no newline, so a long partial line is not
  // rescanned after each fill.
  size_t searchFrom = start_;
  for (;;) {
    if (inLongLine_) {
      if (dropLongLine(line)) return Kind::TooLong;
      if (common::Status read = fill(); !read.ok()) return read;
      continue;
    }
    const size_t newline = buffer_.find('\n', searchFrom);
    const size_t end = newline == std::string::npos ? buffer_.size() : newline;
    // This is tested before the newline, so a line of exactly maxLine_ bytes is still returned as
    // a Line, while one byte more makes it TooLong.
    if (end - start_ > maxLine_) {
      beginLongLine();
      continue;
    }
    if (newline != std::string::npos) {
      line = std::string_view(buffer_).substr(start_, newline - start_);
      start_ = newline + 1;
      lineLength_ = line.size();
      return Kind::Line;
    }
    if (eof_) {
      if (start_ == buffer_.size()) return Kind::End;
      line = std::string_view(buffer_).substr(start_);
      start_ = buffer_.size();
      lineLength_ = line.size();
      return Kind::Line;
    }
    const size_t searched = buffer_.size() - start_;  // no newline in these bytes
    if (common::Status read = fill(); !read.ok()) return read;
    searchFrom = start_ + searched;
  }
}

void LineReader::beginLongLine() {
  longHead_.assign(buffer_, start_, maxLine_);
  start_ += maxLine_;
  lineLength_ = maxLine_;
  inLongLine_ = true;
}

bool LineReader::dropLongLine(std::string_view& line) {
  const size_t newline = buffer_.find('\n', start_);
  const size_t end = newline == std::string::npos ? buffer_.size() : newline;
  lineLength_ += end - start_;
  // Without a newline the whole buffer counts as consumed, and the next fill erases it.
  start_ = newline == std::string::npos ? end : newline + 1;
  if (newline == std::string::npos && !eof_) return false;
  inLongLine_ = false;
  line = longHead_;
  return true;
}

common::Status LineReader::fill() {
  // Drop what was consumed, keep the partial line, then append one chunk.
  buffer_.erase(0, start_);
  start_ = 0;
  const size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data() + old, kChunk);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    common::Status failed = common::Failure(std::string("read: ") + std::strerror(errno));
    // The buffer shrinks back to its old size, so a failed read leaves no stray bytes and the next
    // call reads again from the same place.
    buffer_.resize(old);
    return failed;
  }
  buffer_.resize(old + static_cast<size_t>(n));
  if (n == 0) eof_ = true;
  return {};
}

}  // namespace agent::cache
