#pragma once
namespace agent {
// The agent's version, printed by -v and reported to the heartbeat server.
inline constexpr const char* kVersion = "2.4.0";
}  // namespace agent
