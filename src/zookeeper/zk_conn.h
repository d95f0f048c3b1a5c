// ZkConn: one ZooKeeper client connection (the multi-threaded C client) and the read calls the
// name service makes on it.
//
// Ownership: connections are shared (std::shared_ptr); the pool in zk_pool.h holds one per
// connection string. Close() only retires a connection (later calls fail with
// ErrConnectionClosed, every outstanding child watch gets a NotWatching event in the
// Disconnected state); the client handle itself is closed by the destructor, when the last
// holder lets go. No client callback ever holds a ZkConn, so the destructor never runs on the
// client's own threads (closing a handle from inside a callback would deadlock).
//
// A connection that had a session retires itself as soon as the client loses its server: the
// client would only ever retry the server it was given (see server_turns.h), so the pool makes
// a new connection, which may find another server, and the watchers re-arm on it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "zookeeper/error.h"
#include "zookeeper/event.h"

struct _zhandle;  // the C client's handle (zhandle_t)

namespace agent::zookeeper {

// Session timeout asked of ZooKeeper.
inline constexpr int kSessionTimeoutMs = 4000;

// The least time between two routine resolutions of the server names. The C client otherwise
// resolves every listed name (getaddrinfo, a netlink query and /dev/urandom for the shuffle) on
// each turn of its I/O loop, several times a second; a lost connection still resolves at once.
inline constexpr int kResolutionDelayMs = 60000;

class ZkConn;

struct WatchedChildren {
  std::vector<std::string> children;
  std::shared_ptr<WatchQueue> watch;  // never null
};

// A connection with a session (never null), or why there is none.
using ConnResult = common::Result<std::shared_ptr<ZkConn>>;

class ZkConn {
 public:
  // `cstr` is the connection string as configured; `servers` the "host:port" list dialled.
  ZkConn(std::string cstr, std::vector<std::string> servers);
  ~ZkConn();
  ZkConn(const ZkConn&) = delete;
  ZkConn& operator=(const ZkConn&) = delete;

  // Starts the client on the server list with a 4-second session timeout. Fails with
  // ErrInvalidServers when the client refuses the list. Called once, before WaitSession.
  common::Status Open();
  // Waits until the client has a session (true). False when `stop` is requested, when the
  // session can never come (closed, expired, refused), or when `turn` is over; a server that is
  // answering the handshake when the turn ends is given up to one session timeout more.
  bool WaitSession(std::stop_token stop, std::chrono::steady_clock::duration turn);

  const std::string& cstr() const { return cstr_; }
  const std::vector<std::string>& servers() const { return servers_; }
  State state() const;
  bool HasSession() const { return state() == State::HasSession; }

  // Reads a node's data. An empty path fails with ErrInvalidPath.
  common::Result<std::string> GetNode(const std::string& path);
  // Lists a node's children without a watch. An empty path fails with ErrInvalidPath.
  common::Result<std::vector<std::string>> ListChildren(const std::string& path);
  // Lists a node's children and sets a one-shot child watch: the returned queue delivers
  // exactly one event (a change of the children, the node's deletion, or NotWatching when the
  // connection is closed or its session is lost).
  common::Result<WatchedChildren> GetChildrenWatcher(const std::string& path);

  // Retires the connection (see the top of this file). Idempotent.
  void Close();

 private:
  struct WatchSlot;
  static void sessionWatcher(_zhandle* zh, int type, int state, const char* path, void* ctx);
  static void childWatcher(_zhandle* zh, int type, int state, const char* path, void* ctx);
  common::Status clientError(int rc) const;
  WatchSlot* addWatchSlot(const std::string& path);

  const std::string cstr_;
  const std::vector<std::string> servers_;
  _zhandle* zh_ = nullptr;  // set by Open, closed by the destructor
  std::atomic<bool> closed_{false};
  std::atomic<bool> hadSession_{false};  // set by sessionWatcher once the client has a session

  std::mutex sessionMu_;  // guards nothing but the wait below; the state lives in the client
  std::condition_variable_any sessionCv_;

  std::mutex slotsMu_;  // guards slots_
  std::list<std::unique_ptr<WatchSlot>> slots_;  // watch contexts handed to the client
};

}  // namespace agent::zookeeper
