/*
 * Turns the text of /proc/loadavg into the three load averages. LoadAvg reads the file under the
 * given root, passes a read failure on unchanged, and hands the text to ParseLoadAvg.
 */
#include "toolkits/sys/loadavg.h"

#include "common/split.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {

common::Result<Loadavg> ParseLoadAvg(std::string_view text) {
  std::vector<std::string_view> words = common::SplitFields(TrimSpace(text));
  if (words.size() < 3) {
    return common::Failure("loadavg has fewer than three fields: \"" + std::string(text) + "\"");
  }
  Loadavg load;
  // Word i goes to fields[i], giving the 1, 5 and 15 minute averages in file order; any later
  // words, such as the running/total count, are ignored.
  double* fields[] = {&load.Avg1min, &load.Avg5min, &load.Avg15min};
  for (size_t i = 0; i < 3; ++i) {
    std::optional<double> value = ParseDouble(words[i]);
    if (!value) {
      return common::Failure("invalid number \"" + std::string(words[i]) + "\" in loadavg");
    }
    *fields[i] = *value;
  }
  return load;
}

common::Result<Loadavg> LoadAvg(const std::filesystem::path& root) {
  const common::Result<std::string> text = ReadWholeFile(UnderRoot(root, "/proc/loadavg"));
  if (!text.ok()) return text.status();
  return ParseLoadAvg(*text);
}

}  // namespace agent::sys
