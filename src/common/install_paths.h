// Where the Debian package installs what an operator reads (cmake/Package.cmake installs there).
#pragma once

namespace agent {

// The operator documents: operations.md, metrics.md, configuration.md.
inline constexpr const char* kDocDir = "/usr/share/doc/agent";
// The example configuration (packaging/cfg.example.json in the source tree).
inline constexpr const char* kExampleConfig = "/usr/share/doc/agent/cfg.example.json";

}  // namespace agent
