// Reading a short name's node from ZooKeeper into the table: the watched fetch with its watch
// chain, and the unwatched fetch of the periodic refresh.
#include <pthread.h>

#include <optional>
#include <utility>

#include "log/log.h"
#include "nameservice/name_container.h"
#include "nameservice/sleep_controller.h"
#include "zookeeper/zk_pool.h"

namespace agent::nameservice {
namespace {

using zookeeper::ZkConn;

// The kind only selects the wording of the log lines in readChildren.
enum class FetchKind { Watched, Unwatched };

// Decodes a child's data; a record without ip or port is refused.
common::Result<NameNodeContent> decodeNameNode(const std::string& data) {
  NameNodeContent out;
  // A partial parse accepts messages that lack required fields. IsInitialized then rejects them,
  // with a message naming the missing fields.
  if (!out.ParsePartialFromString(data)) return common::Failure("cannot decode NameNodeContent");
  if (!out.IsInitialized()) {
    return common::Failure("required field not set: " + out.InitializationErrorString());
  }
  return out;
}

// Reads and decodes every listed child in order; a child that cannot be read or decoded is
// logged and left out.
void readChildren(FetchKind kind, ZkConn& conn, const std::string& path,
                  const std::vector<std::string>& children, std::vector<std::string>& fullNames,
                  std::vector<NameNodeContent>& records) {
  for (const std::string& child : children) {
    // This joined path is both the MapNNC key and the entry in the short name's list.
    std::string fullName = path + "/" + child;
    const common::Result<std::string> node = conn.GetNode(fullName);
    if (!node.ok()) {
      if (kind == FetchKind::Watched) {
        log::ERRORF("get child data fail:{}", node.message());
      } else {
        log::ERRORF("[name_container][FetchZkName] get child data error, fullNode={}, err={}",
                    fullName, node.message());
      }
      // A skipped child is simply absent from the new list. If every child fails, the name ends
      // with an empty list.
      continue;
    }
    common::Result<NameNodeContent> record = decodeNameNode(*node);
    if (!record.ok()) {
      if (kind == FetchKind::Watched) {
        log::ERRORF("parse name node[{}]'s content fail:{}", fullName, record.message());
      } else {
        log::ERRORF(
            "[name_container][FetchZkName] parse name node content error, fullNode={}, err={}",
            fullName, record.message());
      }
      continue;
    }
    fullNames.push_back(std::move(fullName));
    // Names and records are pushed together so that their positions stay paired, which
    // SetNameBatch relies on.
    records.push_back(std::move(record).value());
  }
}

}  // namespace

common::Result<NameContainer::WatchPtr> NameContainer::fetchWatched(
    std::stop_token stop, const std::string& connStr, const std::string& shortName,
    const std::string& path) {
  // Only ErrConnect falls back to reConnect, which retries without limit. Every other error is
  // returned as it is.
  zookeeper::ConnResult got = zookeeper::GetZkInstance(connStr, stop);
  std::shared_ptr<ZkConn> conn;
  if (got.ok()) {
    conn = *got;
  } else {
    log::ERRORF("get zk instance fail:{}", got.message());
    if (got.status() != zookeeper::ErrConnect) return got.status();
    conn = reConnect(stop, connStr);
    // reConnect returns nullptr only on a stop request, which is reported here as ErrConnect.
    if (conn == nullptr) return zookeeper::ErrConnect;  // stopped
  }

  common::Result<zookeeper::WatchedChildren> listed = conn->GetChildrenWatcher(path);
  if (!listed.ok()) {
    log::ERRORF("get children {} instance fail:{}", path, listed.message());
    // Only a closed connection earns a reconnect and a single retry of the listing. A second
    // failure is returned.
    if (listed.status() != zookeeper::ErrConnectionClosed) return listed.status();
    conn = reConnect(stop, connStr);
    if (conn == nullptr) return zookeeper::ErrConnect;  // stopped
    listed = conn->GetChildrenWatcher(path);
    if (!listed.ok()) return listed.status();
  }

  std::vector<std::string> fullNames;
  std::vector<NameNodeContent> records;
  readChildren(FetchKind::Watched, *conn, path, listed->children, fullNames, records);
  // The list is replaced with whatever children decoded, even if that is fewer than were listed.
  SetNameBatch(shortName, fullNames, records);
  return std::move(listed->watch);
}

void NameContainer::watchChain(std::stop_token stop, const std::string& connStr,
                               const std::string& shortName, const std::string& path,
                               WatchPtr watch) {
  // ZooKeeper watches fire once, so each round waits for one event and then re-fetches, which sets
  // the next watch.
  while (watch != nullptr) {
    std::optional<zookeeper::Event> event = watch->Wait(stop);
    if (!event) return;  // stopped
    log::INFO("cat watcher", event->String());
    // When the event signals a lost watch on a disconnected session, a new connection is waited
    // for before re-fetching.
    if (event->type == zookeeper::EventType::NotWatching &&
        event->state == zookeeper::State::Disconnected) {
      if (reConnect(stop, connStr) == nullptr) return;  // stopped
    }
    common::Result<WatchPtr> next = fetchWatched(stop, connStr, shortName, path);
    // After a failed fetch this name has no watch left, and its list stays as the last fetch left
    // it.
    if (!next.ok()) return;  // the chain ends here
    watch = std::move(next).value();
  }
}

common::Status NameContainer::FetchZkName(std::stop_token stop, const std::string& connStr,
                                          const std::string& shortName, const std::string& path) {
  common::Result<WatchPtr> fetched = fetchWatched(stop, connStr, shortName, path);
  // A failed first fetch starts no watcher.
  if (!fetched.ok()) return fetched.status();
  WatchPtr watch = std::move(fetched).value();
  std::lock_guard lock(watchersMu_);
  // stopped_ is checked under the same lock that StopWatchers uses to take watchers_, so a thread
  // started concurrently is never missed. The table has already been updated, so the call still
  // succeeds.
  if (stopped_) return {};  // the container is stopping its watchers: start no new one
  // The strings are copied into the thread because the caller's references may not outlive it. The
  // chain runs on the jthread's own token, not on the caller's stop, so it ends only through
  // StopWatchers or a failed fetch.
  watchers_.emplace_back([this, connStr, shortName, path, watch](std::stop_token own) {
    // Linux thread names are limited to 15 characters, and "ns-watch" fits.
    pthread_setname_np(pthread_self(), "ns-watch");
    watchChain(own, connStr, shortName, path, watch);
  });
  return {};
}

// This fetch neither reconnects nor watches. Any failure returns before SetNameBatch, so the name
// keeps its previous list.
common::Status NameContainer::FetchZkListName(std::stop_token stop, const std::string& connStr,
                                              const std::string& shortName,
                                              const std::string& path) {
  zookeeper::ConnResult got = zookeeper::GetZkInstance(connStr, stop);
  if (!got.ok()) {
    log::ERRORF("[name_container][FetchZkName] get zk instance error, connStr={}", connStr);
    return got.status();
  }
  // ListChildren lists the children without setting a watch.
  const common::Result<std::vector<std::string>> listed = (*got)->ListChildren(path);
  if (!listed.ok()) {
    log::ERRORF("[name_container][FetchZkName] get children {} instance error={}", path,
                listed.message());
    return listed.status();
  }
  std::vector<std::string> fullNames;
  std::vector<NameNodeContent> records;
  readChildren(FetchKind::Unwatched, **got, path, *listed, fullNames, records);
  SetNameBatch(shortName, fullNames, records);
  return {};
}

}  // namespace agent::nameservice
