// The IPv4 pattern the start sequence uses to decide whether `ip` is usable.
#pragma once

#include <string>

namespace agent::main {

// True when `ip` contains a run like 10.0.0.5 anywhere (the pattern is not anchored, so
// "x10.1.2.3y" counts as configured).
bool IpConfigured(const std::string& ip);

}  // namespace agent::main
