// Path of a host fixture tree (a filesystem root for the readers).
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path HostFixture(const std::string& tree) {
  return std::filesystem::path(AGENT_SOURCE_DIR) / "tests/fixtures/host" / tree;
}
