#include "toolkits/sys/top.h"

#include <fmt/format.h>

#include <optional>

#include "common/split.h"
#include "log/log.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

// The command's output, or nothing after logging its failure with the "[sys][<where>]" tag. A
// time-out is logged and what was read is used.
std::optional<std::string> runLogged(const ShellRunner& run, const std::string& cmd,
                                     std::string_view where) {
  ShellRun result = run(cmd);
  if (result.timedOut) log::ERRORF("[sys][{}] exec cmd:{} timeout, killed", where, cmd);
  if (!result.status.ok()) {
    log::ERRORF("[sys][{}] exec cmd:{} failed, error:{}", where, cmd, result.status.message());
    return std::nullopt;
  }
  return std::move(result.output);
}

std::optional<double> parseLogged(std::string_view word) {
  std::optional<double> value = ParseDouble(word);
  if (!value) {
    log::ERRORF("[sys][top] strconv.ParseFloat failed: strconv.ParseFloat: parsing \"{}\": "
                "invalid syntax",
                word);
  }
  return value;
}

// One taken line as an entry, or nothing when it is dropped (logged).
std::optional<TopUsage> usageOf(const std::vector<std::string>& fields, const ShellRunner& run) {
  // The PID goes into command lines below: it must be a plain number first.
  const std::optional<uint64_t> pid = ParseUint64(fields[0]);
  if (!pid || *pid > UINT32_MAX) {
    parseLogged(fields[0]);
    return std::nullopt;
  }
  const std::optional<std::string> files =
      runLogged(run, fmt::format("ls -f /proc/{}/fd/|wc -l", *pid), "Top");
  if (!files) return std::nullopt;

  TopUsage usage;
  usage.Pid = static_cast<uint32_t>(*pid);
  for (auto [word, into] : {std::pair{std::string_view(TrimSpace(*files)), &usage.File},
                            std::pair{std::string_view(fields[8]), &usage.Cpu},
                            std::pair{std::string_view(fields[9]), &usage.Mem}}) {
    const std::optional<double> value = parseLogged(word);
    if (!value) return std::nullopt;
    *into = *value;
  }
  usage.User = fields[1];
  usage.Process = postProcessName(usage.Pid, fields[11], run);
  return usage;
}

}  // namespace

std::vector<std::vector<std::string>> ParseTopLines(std::string_view output) {
  std::vector<std::vector<std::string>> taken;
  bool header = false;
  common::ForEachLine(output, [&](std::string_view line) {
    if (!header) {
      header = line.find("PID USER") != std::string_view::npos;
      return;
    }
    if (taken.size() >= kTopProcesses) return;
    const std::vector<std::string_view> words = common::SplitFields(line);
    if (words.size() < 12 || words[11] == "top") return;
    taken.emplace_back(words.begin(), words.end());
  });
  return taken;
}

std::string postProcessName(uint32_t pid, const std::string& name, const ShellRunner& run) {
  if (!name.ends_with('+')) return name;
  std::optional<std::string> full =
      runLogged(run, fmt::format("grep 'Name:' /proc/{}/status |awk '{{print $2}}'", pid),
                "postProcessName");
  if (!full) return name;
  std::erase(*full, '\n');
  return full->empty() ? name : *full;
}

common::Result<std::vector<TopUsage>> Top(const ShellRunner& run) {
  ShellRun top = run(kTopCommand);
  if (top.timedOut) log::ERRORF("[sys][Top] exec cmd:{} timeout, killed", kTopCommand);
  if (!top.status.ok()) {
    log::ERRORF("[sys][Top] exec cmd:{} failed, error:{}", kTopCommand, top.status.message());
    return top.status;
  }
  std::vector<TopUsage> usages;
  for (const std::vector<std::string>& fields : ParseTopLines(top.output)) {
    if (std::optional<TopUsage> usage = usageOf(fields, run)) usages.push_back(std::move(*usage));
  }
  return usages;
}

}  // namespace agent::sys
