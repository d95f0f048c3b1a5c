// The named failures of the ZooKeeper and name-service modules.
//
// A failure is recognised by its code: callers compare a Status against the named values below
// (`status == ErrConnect`); the texts are only what the log lines print.
#pragma once

#include "common/status.h"

namespace agent::zookeeper {

// The connection string is empty or the client refuses the server list.
inline const common::Status& ErrInvalidServers =
    common::LastingFailure(common::FailureCode::kZkInvalidServers, "invalid connect string");
// The wait for a session ended without one.
inline const common::Status& ErrConnect =
    common::LastingFailure(common::FailureCode::kZkConnect, "can not connect remote servers");
// The connection can no longer be used (closed by us, or its session was lost).
inline const common::Status& ErrConnectionClosed =
    common::LastingFailure(common::FailureCode::kZkConnectionClosed, "zk: connection closed");
// GetNode / ListChildren were given an empty path.
inline const common::Status& ErrInvalidPath =
    common::LastingFailure(common::FailureCode::kZkInvalidPath, "Invalid Path");

}  // namespace agent::zookeeper
