// Making spool writes durable without a disk flush per write: the files written (and their
// directories) are remembered, and all of them are flushed to the
// disk (fdatasync, fsync for a directory) at most once a second, at the first write or Flush
// call a second or more after the previous flush.
//
// Not thread-safe: the spool calls it under its append mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace agent::cache {

class SpoolSync {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kPeriod{1};

  explicit SpoolSync(Clock clock = std::chrono::steady_clock::now);

  // Notes that `path` was written to; `dir`, when not empty, is its directory (whose entry for a
  // new file needs a flush too).
  void Written(const std::string& path, const std::string& dir = "");

  // Flushes what was noted when the previous flush is at least kPeriod old. Returns true when it
  // flushed.
  bool FlushIfDue();

  // Number of flushes so far.
  int64_t Flushes() const { return flushes_; }
  // Number of paths waiting for the next flush.
  size_t Pending() const { return files_.size() + dirs_.size(); }

 private:
  Clock clock_;
  std::set<std::string> files_;
  std::set<std::string> dirs_;
  std::chrono::steady_clock::time_point last_{};
  bool flushedOnce_ = false;
  int64_t flushes_ = 0;
};

}  // namespace agent::cache
