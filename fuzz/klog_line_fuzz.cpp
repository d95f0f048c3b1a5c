// Fuzzes the kernel-log line reader (fields, uptime stamp, syslog time and its year) on
// arbitrary text, one line per input, read at a fixed moment.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scratch_log.h"
#include "toolkits/sys/klog_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1704189600));
  if (const auto info = agent::sys::analysisKlogString(line, now)) {
    if (info->facility != "kernel" || info->message.size() > line.size()) __builtin_trap();
  }
  static_cast<void>(agent::sys::formatTime(line, now));
  agent::fuzz::DrainLog();
  return 0;
}
