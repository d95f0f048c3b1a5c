/*
 * Reads the memory and swap figures from /proc/meminfo text. WANT names the keys that are taken,
 * and FieldFor maps each of them to its Mem member. ParseMemInfo walks the lines, stores a value
 * only for a wanted key, and derives SwapUsed once every line has been seen. MemInfo only supplies
 * the file text.
 */
#include "toolkits/sys/meminfo.h"

#include "common/split.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {

namespace {

// Must name the same keys as WANT, because ParseMemInfo checks WANT and then writes through the
// pointer returned here.
uint64_t* FieldFor(Mem& mem, std::string_view key) {
  if (key == "Buffers:") return &mem.Buffers;
  if (key == "Cached:") return &mem.Cached;
  if (key == "MemTotal:") return &mem.MemTotal;
  if (key == "MemFree:") return &mem.MemFree;
  if (key == "MemAvailable:") return &mem.MemAvailable;
  if (key == "SwapTotal:") return &mem.SwapTotal;
  if (key == "SwapFree:") return &mem.SwapFree;
  return nullptr;
}

}  // namespace

const std::set<std::string, std::less<>>& WANT() {
  static const std::set<std::string, std::less<>> keys = {
      "Buffers:", "Cached:", "MemTotal:", "MemFree:", "MemAvailable:", "SwapTotal:", "SwapFree:"};
  return keys;
}

Mem ParseMemInfo(std::string_view text) {
  Mem mem;
  common::ForEachLine(text, [&mem](std::string_view line) {
    std::vector<std::string_view> words = common::SplitFields(line);
    if (words.size() != 3 || !WANT().contains(words[0])) return;
    // A key seen twice keeps its last value that parses; a number that does not parse leaves the
    // field as it was.
    std::optional<uint64_t> value = ParseUint64(words[1]);
    if (!value) return;
    *FieldFor(mem, words[0]) = *value;
  });
  // While swap is being turned off SwapFree can exceed SwapTotal for a moment: no swap is used.
  mem.SwapUsed = mem.SwapFree < mem.SwapTotal ? mem.SwapTotal - mem.SwapFree : 0;
  return mem;
}

common::Result<Mem> MemInfo(const std::filesystem::path& root) {
  const common::Result<std::string> text = ReadWholeFile(UnderRoot(root, "/proc/meminfo"));
  if (!text.ok()) return text.status();
  return ParseMemInfo(*text);
}

}  // namespace agent::sys
