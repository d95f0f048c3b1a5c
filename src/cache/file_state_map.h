// FileStateMap: which spool files are being appended to right now.
//
// Keyed by the file name alone (the stamp), so the main and the gray file of one stamp share an
// entry. An entry expires one hour after it was last set (an expired entry reads as "not being
// written") and expired entries are purged at most every ten hours, on a later Set. Times are
// Unix seconds passed in by the caller. Thread-safe: one mutex guards the whole map, and each
// call holds it only for the lookup.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace agent::cache {

struct FileStateLock {
  bool IsWriting = false;
  std::string FileName;
  int64_t setAt = 0;  // Unix seconds of the last Set
};

class FileStateMap {
 public:
  static constexpr int64_t kEntryLifetime = 3600;
  static constexpr int64_t kPurgePeriod = 36000;

  // Sets the IsWriting flag of `fileName`, creating the entry if needed.
  void Set(const std::string& fileName, bool writing, int64_t now);

  // True when `fileName` has a live entry whose flag is set.
  bool IsWriting(const std::string& fileName, int64_t now) const;

  // Number of entries held (expired ones included until the next purge).
  size_t Size() const;

 private:
  mutable std::mutex mu_;  // guards entries_ and lastPurge_
  std::unordered_map<std::string, FileStateLock> entries_;
  int64_t lastPurge_ = 0;
};

}  // namespace agent::cache
