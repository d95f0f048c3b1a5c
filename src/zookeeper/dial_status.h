// Why the newest attempt to get a ZooKeeper session failed: the server it dialled and the reason,
// for the operator who waits for the start (ns/wait_notice.h). Process-wide, like the pool.
#pragma once

#include <optional>
#include <string>

#include "zookeeper/event.h"

namespace agent::zookeeper {

struct DialFailure {
  std::string server;  // "host:port"
  std::string reason;  // one line, e.g. the client's "errno=111(Connection refused)" line
};

// The failure of the newest turn that ended without a session, if any.
std::optional<DialFailure> LastDialFailure();

// Forgets the client's last error line; called when a turn starts.
void ClearClientError();
// Keeps the error line of the client library (its text from the level word on).
void NoteClientError(const std::string& line);
// Records a turn on `server` that ended in `state` without a session: the reason is the client's
// error line of the turn, or what `state` says when the client logged none.
void NoteDialFailure(const std::string& server, State state);

// The reason of a failed turn (exposed for tests).
std::string DialReason(State state, const std::string& clientError);

}  // namespace agent::zookeeper
