// Where the built agent program is, for tests that start it themselves.
#pragma once

#include <string>

namespace agent::testlib {

inline const std::string kAgent = AGENT_BINARY_DIR "/src/main/agent";

}  // namespace agent::testlib
