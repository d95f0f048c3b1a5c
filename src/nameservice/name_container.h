// NameContainer: the name table from short service names (transferns, heartbeatns, ...) to the
// server instances registered under their ZooKeeper nodes, kept current by child watches.
//
// Locking: one reader-writer lock. SetName/SetNameBatch/ClearNameValues take it exclusively,
// GetName/GetNameBatch/String take it shared. A short name's list is replaced in one exclusive
// section, so a reader sees either the old or the new list. Records in MapNNC are never changed
// after they are stored (a new read stores a new record), so readers may keep them after
// unlocking. The lock is never held across a ZooKeeper call.
//
// Invariants: every full name listed under a short name has an entry in MapNNC; MapNNC is only
// added to and overwritten, never pruned.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "namenode.pb.h"
#include "zookeeper/error.h"
#include "zookeeper/event.h"

namespace agent::nameservice {

using NameNodeContent = orvex3::NameNodeContent;

// Lookup failures.
inline const common::Status& ErrShortNameUnknown =
    common::LastingFailure(common::FailureCode::kShortNameUnknown, "shortname to zk node empty");
inline const common::Status& ErrShortNameEmpty =
    common::LastingFailure(common::FailureCode::kShortNameEmpty, "shortname length to zk node empty");
inline const common::Status& ErrNoFullName =
    common::LastingFailure(common::FailureCode::kNoFullName, "no full name");
inline const common::Status& ErrNoNameNode =
    common::LastingFailure(common::FailureCode::kNoNameNode, "no name node");

// One server instance.
struct Instance {
  std::string ip;     // empty on failure
  uint32_t port = 0;  // 0 on failure
};

// Every instance of a short name (copies, in list order), or why there are none.
using NameBatchResult = common::Result<std::vector<NameNodeContent>>;

class NameContainer {
 public:
  NameContainer() = default;
  // Stops and joins the watcher tasks this container started.
  ~NameContainer();
  NameContainer(const NameContainer&) = delete;
  NameContainer& operator=(const NameContainer&) = delete;

  // The embedded reader-writer lock.
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  void RLock() { mu_.lock_shared(); }
  void RUnlock() { mu_.unlock_shared(); }
  // A lockable whose lock()/unlock() take the read side (for std::lock_guard and the like).
  class ReadLocker {
   public:
    explicit ReadLocker(NameContainer& c) : c_(c) {}
    void lock() { c_.RLock(); }
    void unlock() { c_.RUnlock(); }

   private:
    NameContainer& c_;
  };
  ReadLocker RLocker() { return ReadLocker(*this); }

  // Stores `record` under `fullName` and appends `fullName` to the short name's list.
  void SetName(const std::string& shortName, const std::string& fullName, NameNodeContent record);
  // Replaces the short name's list by an empty one; then, only if both lists are non-empty, for
  // each position k stores records[k] under fullNames[k] and appends fullNames[k] to the list.
  void SetNameBatch(const std::string& shortName, const std::vector<std::string>& fullNames,
                    const std::vector<NameNodeContent>& records);
  // The short name's list becomes empty.
  void ClearNameValues(const std::string& shortName);

  // One instance chosen uniformly at random. Failures: ErrShortNameUnknown, ErrShortNameEmpty,
  // ErrNoFullName, ErrNoNameNode.
  common::Result<Instance> GetName(const std::string& shortName) const;
  // Every instance in list order (a full name without a record gives an empty ip and port 0).
  // Failures: ErrShortNameUnknown, ErrShortNameEmpty.
  NameBatchResult GetNameBatch(const std::string& shortName) const;

  // Watched fetch: lists the node's children with a child watch, reads and decodes each child,
  // replaces the short name's list, and starts a watcher task that re-fetches on every event of
  // the watch (one watch chain per call). Waits without time limit for a ZooKeeper session;
  // fails early when `stop` is requested.
  common::Status FetchZkName(std::stop_token stop, const std::string& connStr,
                             const std::string& shortName, const std::string& path);
  // Unwatched fetch: the same read once, without a watch and without reconnecting.
  common::Status FetchZkListName(std::stop_token stop, const std::string& connStr,
                                 const std::string& shortName, const std::string& path);

  // Requests stop of every watcher task of this container and joins them (tests, destructor).
  void StopWatchers();

  // Text form of the whole table (for the DEBUG line after a load).
  std::string String() const;

  // Guarded by the lock above (Lock/RLock). Public like the table it models; prefer the methods.
  std::map<std::string, std::shared_ptr<const NameNodeContent>> MapNNC;
  std::map<std::string, std::vector<std::string>> MapNameValues;

 private:
  using WatchPtr = std::shared_ptr<zookeeper::WatchQueue>;
  // One watched read; on success returns the queue of the watch it set.
  common::Result<WatchPtr> fetchWatched(std::stop_token stop, const std::string& connStr,
                                        const std::string& shortName, const std::string& path);
  // The watcher task of one chain: waits for the watch's event, re-fetches, repeats until a
  // fetch fails or stop is requested.
  void watchChain(std::stop_token stop, const std::string& connStr, const std::string& shortName,
                  const std::string& path, WatchPtr watch);

  mutable std::shared_mutex mu_;

  std::mutex watchersMu_;  // guards watchers_ and stopped_
  std::vector<std::jthread> watchers_;
  bool stopped_ = false;
};

}  // namespace agent::nameservice
