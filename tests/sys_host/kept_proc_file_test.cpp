#include "toolkits/sys/kept_proc_file.h"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

long openDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator());
}

double uptimeSeconds(const std::string& text) { return std::stod(text.substr(0, text.find(' '))); }

// A kept file gives the kernel's current text on every read, through one descriptor opened once.
TEST(KeptProcFile, EveryReadIsFreshThroughOneDescriptor) {
  const std::optional<std::string> first = ReadKeptProcFile("/proc/uptime");
  ASSERT_TRUE(first.has_value());
  const int fds = openDescriptors();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(ReadKeptProcFile("/proc/meminfo").has_value());
  const common::Result<std::string> later = ReadWholeFile("/proc/uptime");
  ASSERT_TRUE(later.ok());
  EXPECT_GT(uptimeSeconds(*later), uptimeSeconds(*first));
  EXPECT_LE(openDescriptors(), fds + 1);  // /proc/meminfo's, once
}

// Anything else is read the ordinary way: other host files, and the same names under a root.
TEST(KeptProcFile, OnlyTheHostsOwnFilesAreKept) {
  for (const char* path : {"/proc/self/stat", "/proc/version", "/tmp/proc/stat", "proc/stat"}) {
    EXPECT_FALSE(ReadKeptProcFile(path).has_value()) << path;
  }
}

}  // namespace
}  // namespace agent::sys
