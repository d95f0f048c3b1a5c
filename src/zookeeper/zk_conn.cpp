#include "zookeeper/zk_conn.h"

#include <zookeeper/zookeeper.h>

#include <utility>

#include "common/task_list.h"
#include "log/log.h"
#include "zookeeper/client_log.h"

namespace agent::zookeeper {

// The context of one child watch, handed to the client. Owned by slots_ of its connection; it
// outlives every callback because the client handle is closed (its threads joined) before the
// slots are destroyed. A slot whose watch fired (`done`) is never called back again and is
// pruned when a new watch is set.
struct ZkConn::WatchSlot {
  std::string path;
  std::string server;
  std::shared_ptr<WatchQueue> queue = std::make_shared<WatchQueue>();
  std::atomic<bool> done{false};
};

namespace {

std::string joinServers(const std::vector<std::string>& servers) {
  std::string out;
  for (const std::string& s : servers) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

std::vector<std::string> takeStrings(String_vector& sv) {
  std::vector<std::string> out;
  out.reserve(sv.count > 0 ? sv.count : 0);
  for (int i = 0; i < sv.count; ++i) out.emplace_back(sv.data[i]);
  deallocate_String_vector(&sv);
  return out;
}

}  // namespace

ZkConn::ZkConn(std::string cstr, std::vector<std::string> servers)
    : cstr_(std::move(cstr)), servers_(std::move(servers)) {}

ZkConn::~ZkConn() {
  if (zh_ != nullptr) zookeeper_close(zh_);
}

common::Status ZkConn::Open() {
  InitClientLog();
  std::string hosts = joinServers(servers_);
  // The client library's I/O and completion threads start here and keep this name.
  const common::ScopedThreadName clientThreads("zk-client");
  zh_ = zookeeper_init2(hosts.c_str(), &ZkConn::sessionWatcher, kSessionTimeoutMs, nullptr, this,
                        ZOO_NO_LOG_CLIENTENV, &ClientLogLine);
  if (zh_ == nullptr) return ErrInvalidServers;
  zoo_set_servers_resolution_delay(zh_, kResolutionDelayMs);
  return {};
}

void ZkConn::sessionWatcher(_zhandle*, int type, int state, const char*, void* ctx) {
  if (type != ZOO_SESSION_EVENT) return;
  auto* self = static_cast<ZkConn*>(ctx);
  if (state == ZOO_CONNECTED_STATE) {
    self->hadSession_ = true;
  } else if (self->hadSession_ && !self->closed_ &&
             (state == ZOO_CONNECTING_STATE || state == ZOO_ASSOCIATING_STATE)) {
    log::WARNF("[zookeeper][ZkConn] lost the connection to {}; the connection is retired",
               joinServers(self->servers_));
    self->Close();  // retires only: the handle is closed later, off this thread
  }
  { std::lock_guard lock(self->sessionMu_); }
  self->sessionCv_.notify_all();
}

bool ZkConn::WaitSession(std::stop_token stop, std::chrono::steady_clock::duration turn) {
  const auto settled = [this] {
    State s = state();
    return closed_ || s == State::HasSession || s == State::Expired || s == State::AuthFailed;
  };
  const auto end = std::chrono::steady_clock::now() + turn;
  std::unique_lock lock(sessionMu_);
  if (!sessionCv_.wait_until(lock, stop, end, settled) && state() == State::Associating) {
    sessionCv_.wait_until(lock, stop, end + std::chrono::milliseconds(kSessionTimeoutMs), settled);
  }
  return !stop.stop_requested() && state() == State::HasSession;
}

State ZkConn::state() const {
  if (closed_ || zh_ == nullptr) return State::Disconnected;
  return StateFromClient(zoo_state(zh_));
}

common::Status ZkConn::clientError(int rc) const {
  if (closed_ || rc == ZINVALIDSTATE || rc == ZSESSIONEXPIRED || rc == ZCLOSING) {
    return ErrConnectionClosed;
  }
  return common::Failure(zerror(rc));
}

common::Result<std::string> ZkConn::GetNode(const std::string& path) {
  if (path.empty()) return ErrInvalidPath;
  if (closed_) return ErrConnectionClosed;
  std::string buf(4096, '\0');
  for (;;) {
    int len = static_cast<int>(buf.size());
    struct Stat stat {};
    int rc = zoo_get(zh_, path.c_str(), 0, buf.data(), &len, &stat);
    if (rc != ZOK) return clientError(rc);
    if (stat.dataLength > static_cast<int32_t>(buf.size())) {  // grew past the buffer: read again
      buf.resize(stat.dataLength);
      continue;
    }
    buf.resize(len > 0 ? len : 0);  // -1 for a node without data
    return buf;
  }
}

common::Result<std::vector<std::string>> ZkConn::ListChildren(const std::string& path) {
  if (path.empty()) return ErrInvalidPath;
  if (closed_) return ErrConnectionClosed;
  String_vector sv{};
  int rc = zoo_get_children(zh_, path.c_str(), 0, &sv);
  if (rc != ZOK) return clientError(rc);
  return takeStrings(sv);
}

ZkConn::WatchSlot* ZkConn::addWatchSlot(const std::string& path) {
  auto slot = std::make_unique<WatchSlot>();
  slot->path = path;
  slot->server = joinServers(servers_);
  std::lock_guard lock(slotsMu_);
  slots_.remove_if([](const std::unique_ptr<WatchSlot>& s) { return s->done.load(); });
  slots_.push_back(std::move(slot));
  return slots_.back().get();
}

common::Result<WatchedChildren> ZkConn::GetChildrenWatcher(const std::string& path) {
  if (closed_) return ErrConnectionClosed;
  WatchSlot* slot = addWatchSlot(path);
  String_vector sv{};
  int rc = zoo_wget_children(zh_, path.c_str(), &ZkConn::childWatcher, slot, &sv);
  if (rc != ZOK) {
    slot->done = true;  // a failed call leaves no watch behind
    return clientError(rc);
  }
  if (closed_) {  // Close ran while the watch was being set: it may have missed this slot
    slot->queue->Deliver({EventType::NotWatching, State::Disconnected, path, ErrConnectionClosed,
                          slot->server});
  }
  return WatchedChildren{takeStrings(sv), slot->queue};
}

void ZkConn::childWatcher(_zhandle*, int type, int state, const char* path, void* ctx) {
  auto* slot = static_cast<WatchSlot*>(ctx);
  if (type == ZOO_SESSION_EVENT) {
    // Connection changes within the session keep the watch; a lost session drops it.
    if (state == ZOO_EXPIRED_SESSION_STATE || state == ZOO_AUTH_FAILED_STATE) {
      int rc = state == ZOO_EXPIRED_SESSION_STATE ? ZSESSIONEXPIRED : ZAUTHFAILED;
      slot->queue->Deliver({EventType::NotWatching, State::Disconnected, slot->path,
                            common::Failure(zerror(rc)), slot->server});
    }
    return;
  }
  slot->queue->Deliver({EventTypeFromClient(type), StateFromClient(state),
                        path != nullptr ? path : slot->path, {}, slot->server});
  slot->done.store(true);  // last touch: the slot may be pruned from here on
}

void ZkConn::Close() {
  if (closed_.exchange(true)) return;
  {
    std::lock_guard lock(slotsMu_);
    for (const auto& slot : slots_) {
      if (slot->done.load()) continue;
      slot->queue->Deliver({EventType::NotWatching, State::Disconnected, slot->path,
                            ErrConnectionClosed, slot->server});
    }
  }
  { std::lock_guard lock(sessionMu_); }
  sessionCv_.notify_all();
}

}  // namespace agent::zookeeper
