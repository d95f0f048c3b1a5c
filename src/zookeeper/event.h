// Events of a ZooKeeper connection and the one-shot queue a child watch delivers into.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "zookeeper/error.h"

namespace agent::zookeeper {

enum class EventType {
  Created,      // the watched node was created
  Deleted,      // the watched node was deleted
  Changed,      // the watched node's data changed
  Child,        // the watched node's children changed
  Session,      // a change of the connection's session state
  NotWatching,  // the watch was dropped: its connection was closed or its session was lost
  Unknown,
};

enum class State {
  Disconnected,  // no connection and no longer trying (closed, or session lost)
  Connecting,
  Associating,
  HasSession,    // connected with a live session
  ReadOnly,
  Expired,
  AuthFailed,
  Unknown,
};

// Maps the client library's event type / state numbers onto the values above.
EventType EventTypeFromClient(int type);
State StateFromClient(int state);
const char* EventTypeName(EventType type);
const char* StateName(State state);

struct Event {
  EventType type = EventType::Unknown;
  State state = State::Unknown;
  std::string path;    // the watched path
  common::Status err;  // why a watch was dropped (NotWatching), else ok
  std::string server;  // the server list of the connection the event came from

  // "type=child state=has-session path=/svc err= server=127.0.0.1:2181"
  std::string String() const;
};

// Delivers exactly one event. The first Deliver wins; later ones are dropped. Thread-safe: the
// client's completion thread (or a closing connection) delivers, a watcher task waits.
class WatchQueue {
 public:
  void Deliver(Event event);
  // Blocks until the event arrives (returns it) or `stop` is requested (returns nullopt).
  std::optional<Event> Wait(std::stop_token stop);
  bool Delivered() const;

 private:
  mutable std::mutex mu_;  // guards event_
  std::condition_variable_any cv_;
  std::optional<Event> event_;
};

}  // namespace agent::zookeeper
