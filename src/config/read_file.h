// Whole-file reading (common::ReadWholeFile) for the configuration and the SSH daemon
// configuration.
#pragma once

#include <string>

#include "common/status.h"

namespace agent::config {

// The whole file at `path`; a failure carries the system's error text (a directory fails with
// "Is a directory").
common::Result<std::string> readWholeFile(const std::string& path);

}  // namespace agent::config
