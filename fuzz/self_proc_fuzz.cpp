// Fuzzes the readers of the agent's own process text: /proc/self/stat, statm, limits, the btime
// line of /proc/stat, a thread's stat line of the thread dump, and the address list of the
// symbol look-up body. The first input byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/symbol_lookup.h"
#include "http/thread_dump.h"
#include "scratch_log.h"
#include "toolkits/sys/self_stat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: (void)agent::sys::ParsePidStat(text); break;
    case 1: (void)agent::sys::ParseStatmResident(text); break;
    case 2: (void)agent::sys::ParseBootTime(text); break;
    case 3: (void)agent::sys::ParseMaxOpenFiles(text); break;
    case 4: {
      agent::http::ThreadInfo info;
      (void)agent::http::ParseTaskStat(text, 100, info);
      break;
    }
    default: (void)agent::http::ParseSymbolAddresses(text); break;
  }
  agent::fuzz::DrainLog();
  return 0;
}
