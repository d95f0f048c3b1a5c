/*
 * Maps the C client's event type and state numbers onto this module's enums and names them for
 * logs, and implements WatchQueue as a single-slot mailbox. Deliver stores only the first event
 * under the mutex and wakes waiters after releasing it; Wait blocks on a stoppable condition
 * variable until the slot is filled; Delivered checks the slot without blocking.
 */
#include "zookeeper/event.h"

#include <zookeeper/zookeeper.h>

#include <utility>

namespace agent::zookeeper {

EventType EventTypeFromClient(int type) {
  if (type == ZOO_CREATED_EVENT) return EventType::Created;
  if (type == ZOO_DELETED_EVENT) return EventType::Deleted;
  if (type == ZOO_CHANGED_EVENT) return EventType::Changed;
  if (type == ZOO_CHILD_EVENT) return EventType::Child;
  if (type == ZOO_SESSION_EVENT) return EventType::Session;
  if (type == ZOO_NOTWATCHING_EVENT) return EventType::NotWatching;
  return EventType::Unknown;
}

State StateFromClient(int state) {
  if (state == 0 || state == ZOO_NOTCONNECTED_STATE) return State::Disconnected;
  if (state == ZOO_CONNECTING_STATE) return State::Connecting;
  if (state == ZOO_ASSOCIATING_STATE) return State::Associating;
  if (state == ZOO_CONNECTED_STATE) return State::HasSession;
  if (state == ZOO_READONLY_STATE) return State::ReadOnly;
  if (state == ZOO_EXPIRED_SESSION_STATE) return State::Expired;
  if (state == ZOO_AUTH_FAILED_STATE) return State::AuthFailed;
  // Any number not listed maps to Unknown, which DialReason reports through its default branch.
  return State::Unknown;
}

const char* EventTypeName(EventType type) {
  switch (type) {
    case EventType::Created: return "created";
    case EventType::Deleted: return "deleted";
    case EventType::Changed: return "changed";
    case EventType::Child: return "child";
    case EventType::Session: return "session";
    case EventType::NotWatching: return "not-watching";
    case EventType::Unknown: break;
  }
  // Reached for Unknown and for any value outside the listed enumerators.
  return "unknown";
}

const char* StateName(State state) {
  switch (state) {
    case State::Disconnected: return "disconnected";
    case State::Connecting: return "connecting";
    case State::Associating: return "associating";
    case State::HasSession: return "has-session";
    case State::ReadOnly: return "read-only";
    case State::Expired: return "expired";
    case State::AuthFailed: return "auth-failed";
    case State::Unknown: break;
  }
  return "unknown";
}

std::string Event::String() const {
  return std::string("type=") + EventTypeName(type) + " state=" + StateName(state) +
         " path=" + path + " err=" + err.message() + " server=" + server;
}

void WatchQueue::Deliver(Event event) {
  {
    std::lock_guard lock(mu_);
    // A later event, such as the NotWatching that Close delivers after a child event, is dropped
    // here.
    if (event_) return;
    event_ = std::move(event);
  }
  // Notifying after the lock is released lets woken waiters take the mutex at once.
  cv_.notify_all();
}

std::optional<Event> WatchQueue::Wait(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The wait returns the predicate's value, so an event that is already there is returned even
  // when stop is also requested.
  if (!cv_.wait(lock, stop, [this] { return event_.has_value(); })) return std::nullopt;
  // The event is copied, not taken: later Wait calls return it again and Delivered stays true.
  return event_;
}

bool WatchQueue::Delivered() const {
  std::lock_guard lock(mu_);
  return event_.has_value();
}

}  // namespace agent::zookeeper
