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

enum class FetchKind { Watched, Unwatched };

// Decodes a child's data; a record without ip or port is refused.
Error decodeNameNode(const std::string& data, NameNodeContent& out) {
  if (!out.ParsePartialFromString(data)) return Error("cannot decode NameNodeContent");
  if (!out.IsInitialized()) {
    return Error("required field not set: " + out.InitializationErrorString());
  }
  return {};
}

// Reads and decodes every listed child in order; a child that cannot be read or decoded is
// logged and left out.
void readChildren(FetchKind kind, ZkConn& conn, const std::string& path,
                  const std::vector<std::string>& children, std::vector<std::string>& fullNames,
                  std::vector<NameNodeContent>& records) {
  for (const std::string& child : children) {
    std::string fullName = path + "/" + child;
    zookeeper::NodeData node = conn.GetNode(fullName);
    if (node.err) {
      if (kind == FetchKind::Watched) {
        log::ERRORF("get child data fail:{}", node.err.text);
      } else {
        log::ERRORF("[name_container][FetchZkName] get child data error, fullNode={}, err={}",
                    fullName, node.err.text);
      }
      continue;
    }
    NameNodeContent record;
    if (Error err = decodeNameNode(node.data, record)) {
      if (kind == FetchKind::Watched) {
        log::ERRORF("parse name node[{}]'s content fail:{}", fullName, err.text);
      } else {
        log::ERRORF(
            "[name_container][FetchZkName] parse name node content error, fullNode={}, err={}",
            fullName, err.text);
      }
      continue;
    }
    fullNames.push_back(std::move(fullName));
    records.push_back(std::move(record));
  }
}

}  // namespace

Error NameContainer::fetchWatched(std::stop_token stop, const std::string& connStr,
                                  const std::string& shortName, const std::string& path,
                                  WatchPtr& watch) {
  zookeeper::ConnResult got = zookeeper::GetZkInstance(connStr, stop);
  std::shared_ptr<ZkConn> conn = got.conn;
  if (got.err) {
    log::ERRORF("get zk instance fail:{}", got.err.text);
    if (!(got.err == zookeeper::ErrConnect)) return got.err;
    conn = reConnect(stop, connStr);
    if (conn == nullptr) return zookeeper::ErrConnect;  // stopped
  }

  zookeeper::WatchedChildList listed = conn->GetChildrenWatcher(path);
  if (listed.err) {
    log::ERRORF("get children {} instance fail:{}", path, listed.err.text);
    if (!(listed.err == zookeeper::ErrConnectionClosed)) return listed.err;
    conn = reConnect(stop, connStr);
    if (conn == nullptr) return zookeeper::ErrConnect;  // stopped
    listed = conn->GetChildrenWatcher(path);
    if (listed.err) return listed.err;
  }

  std::vector<std::string> fullNames;
  std::vector<NameNodeContent> records;
  readChildren(FetchKind::Watched, *conn, path, listed.children, fullNames, records);
  SetNameBatch(shortName, fullNames, records);
  watch = std::move(listed.watch);
  return {};
}

void NameContainer::watchChain(std::stop_token stop, const std::string& connStr,
                               const std::string& shortName, const std::string& path,
                               WatchPtr watch) {
  while (watch != nullptr) {
    std::optional<zookeeper::Event> event = watch->Wait(stop);
    if (!event) return;  // stopped
    log::INFO("cat watcher", event->String());
    if (event->type == zookeeper::EventType::NotWatching &&
        event->state == zookeeper::State::Disconnected) {
      if (reConnect(stop, connStr) == nullptr) return;  // stopped
    }
    WatchPtr next;
    if (fetchWatched(stop, connStr, shortName, path, next)) return;  // the chain ends here
    watch = std::move(next);
  }
}

Error NameContainer::FetchZkName(std::stop_token stop, const std::string& connStr,
                                 const std::string& shortName, const std::string& path) {
  WatchPtr watch;
  if (Error err = fetchWatched(stop, connStr, shortName, path, watch)) return err;
  std::lock_guard lock(watchersMu_);
  if (stopped_) return {};  // the container is stopping its watchers: start no new one
  watchers_.emplace_back([this, connStr, shortName, path, watch](std::stop_token own) {
    pthread_setname_np(pthread_self(), "ns-watch");
    watchChain(own, connStr, shortName, path, watch);
  });
  return {};
}

Error NameContainer::FetchZkListName(std::stop_token stop, const std::string& connStr,
                                     const std::string& shortName, const std::string& path) {
  zookeeper::ConnResult got = zookeeper::GetZkInstance(connStr, stop);
  if (got.err) {
    log::ERRORF("[name_container][FetchZkName] get zk instance error, connStr={}", connStr);
    return got.err;
  }
  zookeeper::ChildList listed = got.conn->ListChildren(path);
  if (listed.err) {
    log::ERRORF("[name_container][FetchZkName] get children {} instance error={}", path,
                listed.err.text);
    return listed.err;
  }
  std::vector<std::string> fullNames;
  std::vector<NameNodeContent> records;
  readChildren(FetchKind::Unwatched, *got.conn, path, listed.children, fullNames, records);
  SetNameBatch(shortName, fullNames, records);
  return {};
}

}  // namespace agent::nameservice
