// Fuzzes the configuration decoder (text -> GlobalConfig) without the loader around it, which
// would end the process on a bad file. A decoded record must also give a configuration view that
// decodes again: the view is built from decoded strings and numbers, so a fault in quoting or
// number formatting shows up as a view that is not valid configuration text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const agent::common::Result<agent::config::GlobalConfig> record =
      agent::config::ParseConfig(text);
  if (!record.ok()) return 0;

  const std::string view = agent::config::ToJson(*record);
  const agent::common::Result<agent::config::GlobalConfig> again =
      agent::config::ParseConfig(view);
  if (!again.ok()) {
    std::fprintf(stderr, "configuration view does not decode: %s\nview: %s\n",
                 again.message().c_str(), view.c_str());
    std::abort();
  }
  return 0;
}
