/*
 * Dials one server per client handle, in round-robin, recording each failed turn in dial_status
 * before moving on.
 */
#include "zookeeper/server_turns.h"

#include <memory>

#include "log/log.h"
#include "zookeeper/dial_status.h"

namespace agent::zookeeper {

ConnResult DialInTurn(const std::string& cstr, const std::vector<std::string>& servers,
                      std::stop_token stop) {
  // A working copy, so refused servers can be erased without touching the caller's list.
  std::vector<std::string> usable = servers;
  size_t at = 0;
  while (!usable.empty()) {
    if (stop.stop_requested()) return ErrConnect;
    const std::string server = usable[at];
    auto conn = std::make_shared<ZkConn>(cstr, std::vector<std::string>{server});
    ClearClientError();
    if (!conn->Open().ok()) {
      log::ERRORF("[zookeeper][DialInTurn] the client refuses server {}; it is left out", server);
      NoteClientError("the client refuses the address");
      NoteDialFailure(server, State::Unknown);
      usable.erase(usable.begin() + static_cast<std::ptrdiff_t>(at));
      // Example: usable {a,b,c}, at 2 refused, leaves {a,b}; at equals size 2, so it wraps to a.
      if (at == usable.size()) at = 0;
      continue;
    }
    if (conn->WaitSession(stop, kServerTurn)) return conn;
    // A turn cut short by stop is not recorded as a dial failure.
    if (stop.stop_requested()) return ErrConnect;
    NoteDialFailure(server, conn->state());
    log::DEBUGF("[zookeeper][DialInTurn] no session from {} within its turn", server);
    at = (at + 1) % usable.size();
  }
  // Reached only when every server was refused, or the list was empty from the start.
  return ErrInvalidServers;
}

}  // namespace agent::zookeeper
