/*
 * Scans ps aux text line by line and collects the PID column of every line that mentions a name,
 * with one error text for each line whose PID does not parse.
 */
#include "toolkits/sys/ps_aux.h"

#include <charconv>

#include "common/split.h"

namespace agent::sys {

PsAuxPids ParsePsAuxPids(std::string_view output, std::string_view name) {
  PsAuxPids result;
  common::ForEachLine(output, [&](std::string_view line) {
    // The name may appear in any column, user as well as command.
    if (line.find(name) == std::string_view::npos) return;
    const std::vector<std::string_view> words = common::SplitFields(line);
    if (words.size() < 4) return;
    const std::string_view field = words[1];
    int32_t pid = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), pid);
    // The whole field must parse: "12a" and a value beyond int32 both produce the error text and
    // no pid.
    if (ec != std::errc() || end != field.data() + field.size()) {
      result.errors.push_back("strconv.Atoi: parsing \"" + std::string(field) +
                              "\": invalid syntax");
      return;
    }
    result.pids.push_back(pid);
  });
  return result;
}

}  // namespace agent::sys
