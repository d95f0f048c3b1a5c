// TtlCache: a small in-memory map whose entries expire.
//
// Each entry lives `ttl` seconds after it was last set; an expired entry reads as absent.
// Expired entries are dropped by a purge that runs on a Set at most once every `purgeEvery`
// seconds (the first purge is due `purgeEvery` after the first Set). Times are Unix seconds
// passed in by the caller, so the cache itself never reads a clock. Thread-safe: one mutex guards
// the map and the purge mark, held only for the call.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace agent::common {

template <class K, class V>
class TtlCache {
 public:
  TtlCache(int64_t ttl, int64_t purgeEvery) : ttl_(ttl), purgeEvery_(purgeEvery) {}

  // Stores `value` under `key`, expiring `ttl` seconds after `now`.
  void Set(const K& key, V value, int64_t now) {
    std::lock_guard lock(mu_);
    if (!nextPurge_) {
      nextPurge_ = now + purgeEvery_;
    } else if (now >= *nextPurge_) {
      std::erase_if(entries_, [now](const auto& e) { return e.second.expires <= now; });
      nextPurge_ = now + purgeEvery_;
    }
    entries_.insert_or_assign(key, Entry{std::move(value), now + ttl_});
  }

  // The value of a live entry, or nullopt when there is none (or it has expired).
  std::optional<V> Get(const K& key, int64_t now) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.expires <= now) return std::nullopt;
    return it->second.value;
  }

  bool Contains(const K& key, int64_t now) const { return Get(key, now).has_value(); }

  // Entries held, expired ones included until the next purge.
  size_t Size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    V value;
    int64_t expires;  // Unix seconds from which the entry reads as absent
  };

  const int64_t ttl_;
  const int64_t purgeEvery_;
  mutable std::mutex mu_;  // guards entries_ and nextPurge_
  std::unordered_map<K, Entry> entries_;
  std::optional<int64_t> nextPurge_;
};

}  // namespace agent::common
