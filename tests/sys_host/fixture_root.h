// Shared by the host reader and collector tests: the path of a host fixture tree (a filesystem
// root for the readers), and the test log sent into a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testlib/log_capture.h"

inline std::filesystem::path HostFixture(const std::string& tree) {
  return std::filesystem::path(AGENT_SOURCE_DIR) / "tests/fixtures/host" / tree;
}

inline const auto* const kHostLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new agent::testlib::LogCaptureEnvironment);
