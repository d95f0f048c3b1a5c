#include "toolkits/sys/kept_proc_file.h"

#include <chrono>
#include <filesystem>
#include <fstream>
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

// The link speeds of the host's interfaces are kept too; one that cannot be read (loopback has no
// speed) keeps no descriptor, and only a plain interface name matches.
TEST(KeptProcFile, LinkSpeedsOfTheHostsInterfacesAreKept) {
  std::string readable;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    const std::string path = entry.path().string() + "/speed";
    std::ifstream in(path);
    if (std::string text; std::getline(in, text)) readable = path;
  }
  const int fds = openDescriptors();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(ReadKeptProcFile("/sys/class/net/lo/speed"));
  EXPECT_EQ(openDescriptors(), fds) << "nothing is kept for a file that fails its reads";
  if (!readable.empty()) {
    for (int i = 0; i < 5; ++i) {
      const std::optional<std::string> kept = ReadKeptProcFile(readable);
      ASSERT_TRUE(kept.has_value()) << readable;
      std::ifstream in(readable);
      EXPECT_EQ(*kept, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    EXPECT_EQ(openDescriptors(), fds + 1) << readable;
  }
  for (const char* path : {"/sys/class/net/../speed", "/sys/class/net//speed",
                           "/sys/class/net/lo/x/speed", "/sys/class/net/lo/speed2"}) {
    EXPECT_FALSE(ReadKeptProcFile(path).has_value()) << path;
  }
}

}  // namespace
}  // namespace agent::sys
