// Whole-file reading (common::ReadWholeFile) for the configuration and the SSH daemon
// configuration.
#pragma once

#include <string>

namespace agent::config {

// Reads the whole file at `path` into `text`; on failure returns false and sets `error` to the
// system's error text (a directory fails with "Is a directory").
bool readWholeFile(const std::string& path, std::string& text, std::string& error);

}  // namespace agent::config
