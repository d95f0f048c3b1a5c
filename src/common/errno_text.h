// The text of a failed system call, as the agent's log lines and failures print it.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace agent::common {

// The system's description of the errno value `error` ("No such file or directory").
std::string ErrnoText(int error);

// A failure "<what>: <ErrnoText(error)>", for example "open /var/log/x: Permission denied".
Status ErrnoFailure(std::string_view what, int error);

}  // namespace agent::common
