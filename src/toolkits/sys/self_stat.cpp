/*
 * Turns the kernel's per-process records into numbers and derives the start time and CPU use from
 * them. ParsePidStat splits the stat line after the last ')' and maps fixed proc(5) field numbers
 * onto PidStat through statField. ParseBootTime and ParseMaxOpenFiles each take the first matching
 * line of their text. StartMillis, CpuSeconds and CpuPercent then combine a PidStat with the boot
 * time and the clock rate.
 */
#include "toolkits/sys/self_stat.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/split.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

// The field number (as proc(5) counts) of the first field after the command name: the state.
constexpr size_t kStateField = 3;

common::Result<uint64_t> statField(const std::vector<std::string_view>& afterName, size_t field,
                                   const char* name) {
  // afterName[0] is field 3 (the state), so field 14 is index 11. A line too short for the field
  // fails instead of being read past its end.
  const size_t index = field - kStateField;
  if (index >= afterName.size()) {
    return common::Failure(fmt::format("stat: field {} ({}) missing", field, name));
  }
  const std::optional<uint64_t> value = ParseUint64(afterName[index]);
  if (!value) {
    return common::Failure(fmt::format("stat: field {} ({}) is not a number: \"{}\"", field, name,
                                       afterName[index]));
  }
  return *value;
}

}  // namespace

common::Result<PidStat> ParsePidStat(std::string_view text) {
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return common::Failure("stat: no command name");
  // Splitting after the last ')' keeps spaces inside the name from shifting the field count.
  const std::vector<std::string_view> afterName = common::SplitFields(text.substr(close + 1));

  PidStat stat;
  const struct {
    size_t field;
    const char* name;
    uint64_t* into;
  } fields[] = {
      {14, "utime", &stat.Utime},         {15, "stime", &stat.Stime},
      {22, "starttime", &stat.Starttime}, {23, "vsize", &stat.Vsize},
      {24, "rss", &stat.Rss},
  };
  // The first failing field ends the parse, so the error names the lowest bad field of 14, 15, 22,
  // 23 and 24.
  for (const auto& f : fields) {
    common::Result<uint64_t> value = statField(afterName, f.field, f.name);
    if (!value.ok()) return value.status();
    *f.into = *value;
  }
  return stat;
}

common::Result<uint64_t> ParseStatmResident(std::string_view text) {
  const std::vector<std::string_view> words = common::SplitFields(text);
  if (words.size() < 2) return common::Failure("statm: resident field missing");
  const std::optional<uint64_t> pages = ParseUint64(words[1]);
  if (!pages) return common::Failure(fmt::format("statm: resident is not a number: \"{}\"", words[1]));
  return *pages;
}

common::Result<int64_t> ParseBootTime(std::string_view procStat) {
  std::optional<common::Result<int64_t>> found;
  common::ForEachLine(procStat, [&found](std::string_view line) {
    const std::vector<std::string_view> words = common::SplitFields(line);
    // Only a line of exactly two words starting with "btime" counts; the first such line decides,
    // even when its number fails.
    if (found || words.size() != 2 || words[0] != "btime") return;
    const std::optional<uint64_t> seconds = ParseUint64(words[1]);
    // A value beyond INT64_MAX fails instead of wrapping negative.
    if (seconds && *seconds <= static_cast<uint64_t>(INT64_MAX)) {
      found = static_cast<int64_t>(*seconds);
    } else {
      found = common::Failure(fmt::format("stat: btime is not a number: \"{}\"", words[1]));
    }
  });
  if (!found) return common::Failure("stat: no btime line");
  return *found;
}

common::Result<uint64_t> ParseMaxOpenFiles(std::string_view limits) {
  constexpr std::string_view kName = "Max open files";
  std::optional<common::Result<uint64_t>> found;
  common::ForEachLine(limits, [&found, kName](std::string_view line) {
    // The first line starting with the name decides. The soft limit is the first word after the
    // name, so "unlimited" gives the failure.
    if (found || !line.starts_with(kName)) return;
    const std::vector<std::string_view> words = common::SplitFields(line.substr(kName.size()));
    const std::optional<uint64_t> soft = words.empty() ? std::nullopt : ParseUint64(words[0]);
    if (soft) {
      found = *soft;
    } else {
      found = common::Failure("limits: no number for the soft limit of open files");
    }
  });
  if (!found) return common::Failure("limits: no \"Max open files\" line");
  return *found;
}

int64_t StartMillis(const PidStat& stat, int64_t bootTime, long ticksPerSecond) {
  // Ticks become whole milliseconds before the boot time is added: at 100 ticks per second,
  // Starttime 12345 adds 123450 ms to bootTime * 1000. ticksPerSecond must be positive.
  return bootTime * 1000 + static_cast<int64_t>(stat.Starttime * 1000 / ticksPerSecond);
}

double CpuSeconds(const PidStat& stat, long ticksPerSecond) {
  return static_cast<double>(stat.Utime + stat.Stime) / static_cast<double>(ticksPerSecond);
}

double CpuPercent(double cpuSeconds, double elapsedSeconds) {
  if (elapsedSeconds <= 0) return 0;
  // Printing with two decimals and reading back rounds to hundredths: 1.5 CPU seconds over 7 s is
  // 21.428..., returned as 21.43.
  const std::string twoDecimals = fmt::format("{:.2f}", 100 * cpuSeconds / elapsedSeconds);
  return std::strtod(twoDecimals.c_str(), nullptr);
}

}  // namespace agent::sys
