// The rotating log of a test program, sent into a temporary directory for the whole run and read
// back by tests that check log lines. Header-only: a test using it links agent_log.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.h"
#include "testlib/process.h"

namespace agent::testlib {

class LogCapture {
 public:
  // The process-wide capture; the first call points the logger at a fresh directory.
  static LogCapture& Get() {
    static LogCapture capture;
    return capture;
  }

  // Everything logged so far (waits until queued lines are written).
  std::string Text() const {
    log::Flush();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& file : files) text += ReadFile(file.string());
    return text;
  }

  // A position in the log; Since(mark) gives what was logged after it.
  size_t Mark() const { return Text().size(); }
  std::string Since(size_t mark) const {
    const std::string text = Text();
    return mark < text.size() ? text.substr(mark) : std::string();
  }

 private:
  LogCapture() { log::InitLogger(dir_.path(), "test_", ".log", 50, "DEBUG"); }
  TempDir dir_;
};

// Registered with ::testing::AddGlobalTestEnvironment, sends the log into the capture before the
// first test runs, so that no test program writes into a log directory of its working directory.
class LogCaptureEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { LogCapture::Get(); }
};

}  // namespace agent::testlib
