// The two newest samples of each named thing (disk, interface), kept by a sampler and read by a
// collector: a map from name to [newest, previous] behind one reader-writer lock.
//
// Records are never changed once kept, so a reference handed out stays valid and consistent
// after the lock is released. Every member takes the lock itself; none calls out while holding
// it except WithReadLock/WithWriteLock, whose function must not call back into the history.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace agent::funcs {

template <class Record>
class PairHistory {
 public:
  using Ref = std::shared_ptr<const Record>;
  // [newest, previous]; previous is null until the name has been sampled twice.
  using Pair = std::array<Ref, 2>;
  using Map = std::map<std::string, Pair>;
  // A difference of (newest, previous).
  template <class T>
  using DiffFn = T (*)(const Record& newest, const Record& previous);

  // A copy of the map (the records are shared), taken under the read lock.
  Map Snapshot() const {
    std::shared_lock lock(mu_);
    return pairs_;
  }

  // Calls fn(map) with the lock held for reading throughout.
  template <class Fn>
  auto WithReadLock(Fn&& fn) const {
    std::shared_lock lock(mu_);
    return fn(static_cast<const Map&>(pairs_));
  }

  // Empties the map (tests).
  void Clear() {
    std::unique_lock lock(mu_);
    pairs_.clear();
  }

  // fn over the pair of `name` in `map`; 0 when the name is absent or has one sample. The caller
  // holds the read lock (the map is the one WithReadLock hands out).
  template <class T>
  static T Delta(const Map& map, const std::string& name, DiffFn<T> fn) {
    const auto it = map.find(name);
    if (it == map.end() || !it->second[0] || !it->second[1]) return T{};
    return fn(*it->second[0], *it->second[1]);
  }

  // [record, pair's former newest].
  static Pair Pushed(const Pair& pair, const Record& record) {
    return {std::make_shared<const Record>(record), pair[0]};
  }

 protected:
  // Calls fn(map) with the lock held exclusively (the samplers' updates).
  template <class Fn>
  void WithWriteLock(Fn&& fn) {
    std::unique_lock lock(mu_);
    fn(pairs_);
  }

 private:
  mutable std::shared_mutex mu_;  // guards pairs_ and the records in it
  Map pairs_;
};

}  // namespace agent::funcs
