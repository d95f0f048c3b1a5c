/*
 * Reads per-process records from <root>/proc. Each reader builds its path with pidDir and passes a
 * read failure on as its result. The pure parsers ParseCmdline and ParsePidStatus sit beside the
 * readers, so text can be parsed without files. The stat and boot-time parsers are used here but
 * not defined here. sysconfValue checks the sysconf values in one place.
 */
#include "toolkits/sys/pid_info.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "common/split.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

std::filesystem::path pidDir(const std::filesystem::path& root, int32_t pid) {
  return UnderRoot(root, "/proc/" + std::to_string(pid));
}

common::Result<long> sysconfValue(int name, const char* what) {
  const long value = ::sysconf(name);
  // A result of -1 (a sysconf failure) or 0 is reported as a failure instead of being used.
  if (value <= 0) return common::Failure(std::string("sysconf ") + what + " failed");
  return value;
}

}  // namespace

common::Result<std::vector<int32_t>> ListPids(const std::filesystem::path& root) {
  const std::filesystem::path proc = UnderRoot(root, "/proc");
  std::error_code ec;
  std::filesystem::directory_iterator it(proc, ec);
  std::vector<int32_t> pids;
  // An error while listing stops the loop and fails the whole list, dropping any ids already
  // gathered. Names that do not parse as numbers, or that exceed INT32_MAX, are skipped.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::optional<uint64_t> pid = ParseUint64(it->path().filename().native());
    if (pid && *pid <= INT32_MAX) pids.push_back(static_cast<int32_t>(*pid));
  }
  if (ec) return common::Failure("list " + proc.string() + ": " + ec.message());
  // The list is sorted because the directory's order is not defined.
  std::sort(pids.begin(), pids.end());
  return pids;
}

bool PidGone(const std::filesystem::path& root, int32_t pid) {
  std::error_code ec;
  // An error during the check gives false. The process counts as gone only when the check succeeds
  // and finds no directory.
  return !std::filesystem::exists(pidDir(root, pid), ec) && !ec;
}

std::vector<std::string> ParseCmdline(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  std::vector<std::string> args;
  // Stripping trailing NULs first keeps "a\0b\0" from yielding an empty last argument, so it gives
  // {"a", "b"}. Input that is empty or all NULs gives no arguments.
  if (raw.empty()) return args;
  for (std::string_view part : common::Split(raw, '\0')) args.emplace_back(part);
  return args;
}

common::Result<std::vector<std::string>> ReadCmdline(const std::filesystem::path& root,
                                                     int32_t pid) {
  const common::Result<std::string> raw = ReadWholeFile(pidDir(root, pid) / "cmdline");
  if (!raw.ok()) return raw.status();
  return ParseCmdline(*raw);
}

common::Result<int64_t> CountFdLinks(const std::filesystem::path& root, int32_t pid) {
  const std::filesystem::path dir = pidDir(root, pid) / "fd";
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  int64_t count = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code linkEc;
    // Only whether the link reads matters. A descriptor closed between the listing and the read is
    // not counted.
    static_cast<void>(std::filesystem::read_symlink(it->path(), linkEc));
    if (!linkEc) ++count;
  }
  // A listing error, such as the process ending in the middle of the count, fails instead of
  // returning a partial count.
  if (ec) return common::Failure("list " + dir.string() + ": " + ec.message());
  return count;
}

common::Result<PidStat> ReadPidStat(const std::filesystem::path& root, int32_t pid) {
  const common::Result<std::string> text = ReadWholeFile(pidDir(root, pid) / "stat");
  if (!text.ok()) return text.status();
  return ParsePidStat(*text);
}

namespace {

// The first two white-space separated words of `line` (empty when missing), without allocating:
// this runs for every line of every process's status on each pass.
std::pair<std::string_view, std::string_view> firstTwoWords(std::string_view line) {
  std::string_view words[2];
  size_t at = 0;
  for (std::string_view& word : words) {
    while (at < line.size() && common::IsSpace(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !common::IsSpace(line[at])) ++at;
    word = line.substr(start, at - start);
  }
  return {words[0], words[1]};
}

}  // namespace

PidStatus ParsePidStatus(std::string_view text) {
  PidStatus status;
  common::ForEachLine(text, [&status](std::string_view line) {
    const auto [key, value] = firstTwoWords(line);
    // A line with no second word is skipped, so a bare "State:" leaves State empty. A repeated key
    // takes its last value.
    if (value.empty()) return;
    if (key == "State:") {
      status.State = std::string(value.substr(0, 1));
    } else if (key == "PPid:") {
      // A PPid that does not parse, or that exceeds INT32_MAX, leaves the earlier value, which is
      // -1 by default.
      if (std::optional<uint64_t> ppid = ParseUint64(value); ppid && *ppid <= INT32_MAX) {
        status.PPid = static_cast<int64_t>(*ppid);
      }
    }
  });
  return status;
}

common::Result<PidStatus> ReadPidStatus(const std::filesystem::path& root, int32_t pid) {
  const common::Result<std::string> text = ReadWholeFile(pidDir(root, pid) / "status");
  if (!text.ok()) return text.status();
  return ParsePidStatus(*text);
}

common::Result<int64_t> ReadBootTime(const std::filesystem::path& root) {
  const common::Result<std::string> text = ReadWholeFile(UnderRoot(root, "/proc/stat"));
  if (!text.ok()) return text.status();
  return ParseBootTime(*text);
}

common::Result<long> TicksPerSecond() { return sysconfValue(_SC_CLK_TCK, "_SC_CLK_TCK"); }
common::Result<long> PageSize() { return sysconfValue(_SC_PAGESIZE, "_SC_PAGESIZE"); }

}  // namespace agent::sys
