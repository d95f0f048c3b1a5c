#include "toolkits/sys/loadavg.h"

#include "common/split.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {

std::optional<Loadavg> ParseLoadAvg(std::string_view text, std::string* error) {
  std::vector<std::string_view> words = common::SplitFields(TrimSpace(text));
  if (words.size() < 3) {
    if (error) *error = "loadavg has fewer than three fields: \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  Loadavg load;
  double* fields[] = {&load.Avg1min, &load.Avg5min, &load.Avg15min};
  for (size_t i = 0; i < 3; ++i) {
    std::optional<double> value = ParseDouble(words[i]);
    if (!value) {
      if (error) *error = "invalid number \"" + std::string(words[i]) + "\" in loadavg";
      return std::nullopt;
    }
    *fields[i] = *value;
  }
  return load;
}

std::optional<Loadavg> LoadAvg(std::string* error, const std::filesystem::path& root) {
  std::optional<std::string> text = ReadWholeFile(UnderRoot(root, "/proc/loadavg"), error);
  if (!text) return std::nullopt;
  return ParseLoadAvg(*text, error);
}

}  // namespace agent::sys
