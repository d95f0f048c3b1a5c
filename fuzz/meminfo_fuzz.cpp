// Fuzzes the /proc/meminfo parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scratch_log.h"
#include "toolkits/sys/meminfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  agent::sys::ParseMemInfo(std::string_view(reinterpret_cast<const char*>(data), size));
  agent::fuzz::DrainLog();
  return 0;
}
