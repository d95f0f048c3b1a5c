/*
 * Keeps, in one process-wide slot behind a mutex, the client library's latest error line and the
 * failure of the newest turn that ended without a session. A turn clears the error line when it
 * starts, the client may note a line during it, and NoteDialFailure turns that line, or the turn's
 * end state, into the recorded reason.
 */
#include "zookeeper/dial_status.h"

#include <mutex>

#include "zookeeper/server_turns.h"

namespace agent::zookeeper {
namespace {

struct Slot {
  std::mutex mu;  // guards the fields below
  std::string clientError;
  std::optional<DialFailure> last;
};
Slot& slot() {
  static auto* s = new Slot;  // never destroyed: client threads may log while the process exits
  return *s;
}

// "ZOO_ERROR@handle_socket_error_msg@1287: Socket [...] ..." without the level word and the
// function: the part after the first ": ".
std::string withoutOrigin(const std::string& line) {
  const size_t colon = line.find(": ");
  return colon == std::string::npos ? line : line.substr(colon + 2);
}

}  // namespace

std::string DialReason(State state, const std::string& clientError) {
  // The client's own error line, when one was noted, wins over anything the state could say.
  if (!clientError.empty()) return withoutOrigin(clientError);
  switch (state) {
    case State::Connecting:
      // With kServerTurn at 2000 ms this reads "no connection within 2 s"; the division truncates.
      return "no connection within " + std::to_string(kServerTurn.count() / 1000) + " s";
    case State::Associating:
      return "connected, but no session granted yet";
    case State::Expired:
      return "the session expired";
    case State::AuthFailed:
      return "authentication failed";
    default:
      return std::string("no session (state ") + StateName(state) + ")";
  }
}

std::optional<DialFailure> LastDialFailure() {
  std::lock_guard lock(slot().mu);
  return slot().last;
}

void ClearClientError() {
  std::lock_guard lock(slot().mu);
  slot().clientError.clear();
}

void NoteClientError(const std::string& line) {
  std::lock_guard lock(slot().mu);
  slot().clientError = line;
}

void NoteDialFailure(const std::string& server, State state) {
  std::lock_guard lock(slot().mu);
  // The reason is built under the same lock, so it uses the error line of this very turn.
  slot().last = DialFailure{server, DialReason(state, slot().clientError)};
}

}  // namespace agent::zookeeper
