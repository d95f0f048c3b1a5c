/*
 * Tracks the spool files being written. Set purges entries older than the lifetime, at most once
 * per purge period, and IsWriting treats such entries as absent.
 */
#include "cache/file_state_map.h"

namespace agent::cache {

void FileStateMap::Set(const std::string& fileName, bool writing, int64_t now) {
  std::lock_guard lock(mu_);
  // The first Set starts the purge clock, so the first purge comes a full purge period later.
  if (lastPurge_ == 0) lastPurge_ = now;
  if (now - lastPurge_ >= kPurgePeriod) {
    std::erase_if(entries_, [&](const auto& item) {
      return now - item.second.setAt >= kEntryLifetime;
    });
    lastPurge_ = now;
  }
  FileStateLock& entry = entries_[fileName];
  entry.IsWriting = writing;
  entry.FileName = fileName;
  entry.setAt = now;
}

bool FileStateMap::IsWriting(const std::string& fileName, int64_t now) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(fileName);
  if (it == entries_.end() || now - it->second.setAt >= kEntryLifetime) return false;
  return it->second.IsWriting;
}

size_t FileStateMap::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace agent::cache
