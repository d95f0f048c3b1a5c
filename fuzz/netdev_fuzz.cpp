// Fuzzes the /proc/net/dev parser on arbitrary text (without and with a prefix list), the link
// speed parser on the same text, and the percentages from that speed for every parsed interface.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_log.h"
#include "toolkits/sys/netdev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> prefixes{"eth", "lo"};
  agent::sys::ParseNetDev(text, prefixes);
  const auto speed = agent::sys::ParseLinkSpeed(text);
  for (auto& netIf : agent::sys::ParseNetDev(text, {})) {
    agent::sys::ApplyLinkSpeed(netIf, speed);
  }
  agent::fuzz::DrainLog();
  return 0;
}
