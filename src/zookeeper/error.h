// Error values of the ZooKeeper and name-service modules.
//
// An Error is a value: default-constructed means "no error"; otherwise `text` is the message
// written into log lines. Two errors are the same error when their texts are equal, so callers
// compare against the named values below (`err == ErrConnect`).
#pragma once

#include <string>
#include <utility>

namespace agent::zookeeper {

struct Error {
  std::string text;  // empty: no error
  int code = 0;      // the client library's return code when the error comes from it, else 0

  Error() = default;
  explicit Error(std::string message, int clientCode = 0)
      : text(std::move(message)), code(clientCode) {}

  // True when this is an error.
  explicit operator bool() const { return !text.empty(); }
  bool operator==(const Error& other) const { return text == other.text; }
};

// The connection string is empty or the client refuses the server list.
inline const Error ErrInvalidServers{"invalid connect string"};
// The wait for a session ended without one.
inline const Error ErrConnect{"can not connect remote servers"};
// The connection can no longer be used (closed by us, or its session was lost).
inline const Error ErrConnectionClosed{"zk: connection closed"};
// GetNode / ListChildren were given an empty path.
inline const Error ErrInvalidPath{"Invalid Path"};

}  // namespace agent::zookeeper
