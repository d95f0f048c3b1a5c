// Fuzzes the /proc/diskstats parser on arbitrary text, under a kernel release of each of the three
// line formats (14, 18 and 20 words), and the release check with the input's first line taken as
// the release text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scratch_log.h"
#include "toolkits/sys/diskstats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto now = std::chrono::system_clock::time_point{};
  for (const std::string release : {"4.14.0", "4.19.91-27.x86_64", "5.10.0-21-amd64"}) {
    static_cast<void>(agent::sys::ParseDiskStats(text, release, now));
  }
  agent::sys::CheckKernelRelease(std::string(text.substr(0, text.find('\n'))), 14);
  agent::fuzz::DrainLog();
  return 0;
}
