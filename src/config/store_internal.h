// Module-internal access to the values that only the loader writes.
#pragma once

#include <string>

namespace agent::config {

// Records the path of the file being loaded (read back by ConfigFile()).
void setConfigFile(const std::string& path);

}  // namespace agent::config
