// The disk spool: batches that could not be delivered, appended to files named by their creation
// time (Unix seconds) in a spool directory, one JSON record per line (cache/spool_record.h).
//
// One Spool (the agent owns it) serves both spool directories: they share the stamp of
// the current file (`storeTimeStamp`), the file-state map and `LatestFileName`. Settings are read
// from the configuration at each use: resend.splittime, resend.retentiontime, and for appends
// resend.max_size_mb and resend.min_free_percent (the bounds, cache/spool_bounds.h) and
// resend.spill_seconds (above 0: appends are also flushed to the disk, cache/spool_sync.h).
//
// Concurrency: appends (startToStore, TryStore) are serialised by the spool's own append mutex,
// which guards `storeTimeStamp`; the send path calls them under its batch lock (batch lock, then
// append mutex; nothing is taken inside). Listing (getFileNameArr) takes no spool lock and may
// run from the refill tasks at any time; it skips files whose IsWriting flag is set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cache/delivery.h"
#include "cache/file_state_map.h"
#include "cache/spool_bounds.h"
#include "cache/spool_sync.h"
#include "cache/unreadable_entries.h"

namespace agent::cache {

// An entry of a spool directory whose name is a decimal integer.
struct SpoolFile {
  int64_t stamp = 0;
  std::string name;  // the entry name as found ("1700000000")
};

// Parses a spool file name as a signed decimal 64-bit integer (an optional sign, then digits).
std::optional<int64_t> ParseStamp(const std::string& name);

// The records of a batch as one text, cut into pieces of about 4096 bytes for writing.
struct SpoolText {
  std::string text;
  struct Piece {
    size_t end = 0;        // offset in `text` where the piece ends
    size_t lastValue = 0;  // index in the batch of the value written last in it
  };
  std::vector<Piece> pieces;
};

// The records of `batch`, one line each; a value that has no record (NaN, infinite) is logged
// and left out.
SpoolText SpoolRecords(const Batch& batch);

class Spool {
 public:
  // `now`: the Unix time; `space`: the room on a spool's filesystem (for the free-space floor).
  explicit Spool(std::function<int64_t()> now = UnixNow, SpaceProbe space = StatFsSpace,
                 SpoolSync::Clock syncClock = std::chrono::steady_clock::now);

  // Appends `batch` to the current file of `dir`, choosing or creating the file first when
  // there is no current one or it is older than resend.splittime. When the write would pass a
  // bound of the spool, the oldest files of `dir` are removed first (MakeRoom).
  void startToStore(const Batch& batch, const std::string& dir);

  // With resend.spill_seconds above 0: flushes to the disk what earlier appends left in the
  // kernel, when the previous flush is a second old or more.
  void FlushIfDue();
  // Number of flushes to the disk so far (tests).
  int64_t Flushes();

  // startToStore, but gives up (returns false, nothing written) when another append holds the
  // append mutex for longer than `wait`.
  bool TryStore(const Batch& batch, const std::string& dir, std::chrono::milliseconds wait);

  // The eligible files of `dir` at time `now`, oldest first; deletes files older than
  // resend.retentiontime on the way. Entries named like files that are not regular files (a
  // directory, for one) are never eligible and never deleted: each is reported once while it
  // exists and left to the operator.
  std::vector<SpoolFile> getFileNameArr(const std::string& dir, int64_t now);

  // The stamp of the current file (0 before the first file was created).
  int64_t StoreTimeStamp() const;

  FileStateMap& FileStates() { return fileStates_; }
  // Entries of either directory that the refill cannot read, reported once each.
  UnreadableEntries& Unreadable() { return unreadable_; }
  int64_t Now() const { return now_(); }

  // Stamp of the newest eligible file seen by the latest refill pass of either directory.
  std::atomic<int64_t> LatestFileName{0};

 private:
  void storeLocked(const Batch& batch, const std::string& dir);
  // Chooses the file to append to in `dir` at time `now`; nullopt when none can be had.
  std::optional<std::string> getDataFileName(const std::string& dir, int64_t now);
  // Writes the records of `batch` to the end of the file at `path`.
  void StoreThroughBuff(const Batch& batch, const SpoolText& records, const std::string& path);

  std::function<int64_t()> now_;
  SpaceProbe space_;
  SpoolSync sync_;  // guarded by appendMu_
  std::mutex appendMu_;  // serialises appends; guards storeTimeStamp_
  std::atomic<int64_t> storeTimeStamp_{0};  // written under appendMu_, read anywhere
  FileStateMap fileStates_;
  UnreadableEntries unreadable_;
};

}  // namespace agent::cache
