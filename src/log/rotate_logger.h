// One rotating logger: a bounded line queue and the writer task that appends the queued lines to
// the day's file and rotates it by size and by date.
//
// Ownership: the writer task alone owns the open file, the message counter and the rotation
// state; callers only touch the queue. The writer takes the pending lines in batches; for each
// batch it first counts the messages and does the rotation checks those counts call for (the
// size of the open file when a count reaches a multiple of 100, otherwise one existence check of
// the file named by the current date and index), then writes the batch in queue order. So the
// checks run in message order on the writer side and no logging call does file I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "log/line_queue.h"

namespace agent::log {

// The source of "now" for file names and date changes (tests move it across midnight).
using Clock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr size_t kQueueCapacity = 1000;
// The writer waits up to kLinger after a first line for kBatchTarget lines, so that a busy log
// is written in few large writes; a line waits for its write at most that long.
inline constexpr size_t kBatchTarget = 256;
inline constexpr std::chrono::microseconds kLinger{1000};
inline constexpr uint64_t kSizeCheckEvery = 100;

struct RotateOptions {
  std::string dir = "log";        // normalised by Open
  std::string prefix = "kelvane_";
  std::string suffix = ".log";
  int64_t sizeLimit = 50LL << 20;  // bytes
  Clock clock = [] { return std::chrono::system_clock::now(); };
};

class RotateLogger {
 public:
  // Chooses the day's index from the files already there and opens the file. Fails when the
  // directory or file cannot be created. Lines may be queued at once; they are written once
  // Start has started the writer task.
  static common::Result<std::shared_ptr<RotateLogger>> Open(RotateOptions options);

  // Starts the writer task (once). A replacement is started only after the logger it replaces
  // has closed its file, so a caller's lines keep their order even when both write one file.
  void Start();

  ~RotateLogger();
  RotateLogger(const RotateLogger&) = delete;
  RotateLogger& operator=(const RotateLogger&) = delete;

  // Queues a formatted line (waiting while the queue is full). False, with `line` untouched, once
  // the logger is closed.
  bool Enqueue(std::string& line);

  // Waits until the lines queued before the call are written, or until `deadline`.
  bool Flush(std::chrono::steady_clock::time_point deadline);

  // Refuses new lines, writes every line already queued, closes the file and ends the writer
  // task (or does that work itself when the task was never started). Idempotent; returns after
  // the file is closed.
  void Close();

  // The file written now and its index (tests, diagnostics).
  std::string CurrentPath() const;
  int64_t CurrentIndex() const;

 private:
  RotateLogger(RotateOptions options, int fd, int64_t index, std::string path);

  void run();
  void checkRotation(size_t messages);
  void openAnew();
  void writeBatch(const std::vector<std::string>& lines);

  const RotateOptions options_;
  LineQueue queue_{kQueueCapacity, kBatchTarget, kLinger};

  // Writer task state (only the writer task touches these after Open returns).
  int fd_;
  uint64_t count_ = 0;
  std::string buffer_;

  mutable std::mutex stateMu_;  // guards index_ and path_ (written by the writer task only)
  int64_t index_;
  std::string path_;

  std::mutex lifeMu_;  // guards started_, closed_ and writer_
  bool started_ = false;
  bool closed_ = false;
  std::thread writer_;
};

}  // namespace agent::log
