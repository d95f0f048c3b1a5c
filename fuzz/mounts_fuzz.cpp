// Fuzzes the /proc/mounts selection on arbitrary text with a filter that takes every line and
// drops some by each attribute's blacklist, and the decoding of the octal escapes of each selected
// device and mount point.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scratch_log.h"
#include "toolkits/sys/mounts.h"

namespace {

const agent::sys::MountFilter& filter() {
  using agent::sys::PatternList;
  static const agent::sys::MountFilter f{
      .fileSystem = {PatternList({""}), PatternList({"^(proc|sysfs|tmpfs)$"})},
      .mountDevice = {PatternList({"^/dev/"}), PatternList({"loop[0-9]+$"})},
      .mountPoint = {PatternList({"^/"}), PatternList({"^/(proc|sys)/"})},
  };
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : agent::sys::ParseMountPoints(text, filter())) {
    agent::sys::DecodeMountWord(entry.device);
    agent::sys::DecodeMountWord(entry.mountPoint);
  }
  agent::fuzz::DrainLog();
  return 0;
}
