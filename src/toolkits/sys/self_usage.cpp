/*
 * Measures the agent's own process from <root>/proc: CPU percent, start time, resident memory,
 * thread and descriptor counts and the open-file limit. ReadSelfStat gathers the stat fields, the
 * boot time and the clock rate; GetCPUPercent and GetCreateTime both build on it. Resident memory
 * for the agent or for any pid goes through residentBytesOf. Thread and descriptor counts list a
 * directory. Every reader returns the first failure it meets unchanged.
 */
#include "toolkits/sys/self_usage.h"

#include <unistd.h>

#include <system_error>

#include "common/local_time.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

common::Result<long> sysconfValue(int name, const char* what) {
  const long value = ::sysconf(name);
  // sysconf returns -1 when it fails or has no value; zero is refused as well, because the result
  // is used as a divisor and as a multiplier.
  if (value <= 0) return common::Failure(std::string("sysconf ") + what + " failed");
  return value;
}

// Entries of a directory, "." and ".." not counted.
common::Result<int64_t> countEntries(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  int64_t count = 0;
  // increment(ec) stops at the first error, and the partial count is then dropped in favour of a
  // failure.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) ++count;
  if (ec) return common::Failure("list " + dir.string() + ": " + ec.message());
  return count;
}

}  // namespace

common::Result<SelfStat> ReadSelfStat(const std::filesystem::path& root) {
  const common::Result<std::string> statText = ReadWholeFile(UnderRoot(root, "/proc/self/stat"));
  if (!statText.ok()) return statText.status();
  common::Result<PidStat> stat = ParsePidStat(*statText);
  if (!stat.ok()) return stat.status();

  const common::Result<std::string> procStat = ReadWholeFile(UnderRoot(root, "/proc/stat"));
  if (!procStat.ok()) return procStat.status();
  const common::Result<int64_t> bootTime = ParseBootTime(*procStat);
  if (!bootTime.ok()) return bootTime.status();

  // The clock rate comes from the running host through sysconf, not from the root tree.
  const common::Result<long> ticks = sysconfValue(_SC_CLK_TCK, "_SC_CLK_TCK");
  if (!ticks.ok()) return ticks.status();
  return SelfStat{*stat, *bootTime, *ticks};
}

namespace {

// Resident bytes from a statm file: its resident page count times the page size.
common::Result<uint64_t> residentBytesOf(const std::filesystem::path& statm) {
  const common::Result<std::string> text = ReadWholeFile(statm);
  if (!text.ok()) return text.status();
  const common::Result<uint64_t> pages = ParseStatmResident(*text);
  if (!pages.ok()) return pages.status();
  const common::Result<long> pageSize = sysconfValue(_SC_PAGESIZE, "_SC_PAGESIZE");
  if (!pageSize.ok()) return pageSize.status();
  // With a 4096-byte page, 2500 resident pages give 10240000 bytes.
  return *pages * static_cast<uint64_t>(*pageSize);
}

}  // namespace

common::Result<uint64_t> ResidentBytes(const std::filesystem::path& root) {
  return residentBytesOf(UnderRoot(root, "/proc/self/statm"));
}

common::Result<int32_t> GetMemUsage(const std::filesystem::path& root) {
  const common::Result<uint64_t> bytes = ResidentBytes(root);
  if (!bytes.ok()) return bytes.status();
  // Shifting by 20 gives whole MiB, truncated: 10240000 bytes is 9 MiB.
  return static_cast<int32_t>(*bytes >> 20);
}

common::Result<int32_t> GetPidMemUsage(int32_t pid, const std::filesystem::path& root) {
  // Zero and negative pids are refused before any path is built.
  if (pid <= 0) return common::Failure("bad pid " + std::to_string(pid));
  const common::Result<uint64_t> bytes =
      residentBytesOf(UnderRoot(root, "/proc/" + std::to_string(pid) + "/statm"));
  if (!bytes.ok()) return bytes.status();
  return static_cast<int32_t>(*bytes >> 20);
}

common::Result<double> GetCPUPercent(std::chrono::system_clock::time_point now,
                                     const std::filesystem::path& root) {
  const common::Result<SelfStat> self = ReadSelfStat(root);
  if (!self.ok()) return self.status();
  // Whole milliseconds on both sides, so that no time elapsed is exactly 0.
  const int64_t nowMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Elapsed time is the wall clock minus the start computed from the boot time and ticks; zero or
  // a negative difference gives 0 through CpuPercent.
  const int64_t elapsedMillis =
      nowMillis - StartMillis(self->stat, self->bootTime, self->ticksPerSecond);
  return CpuPercent(CpuSeconds(self->stat, self->ticksPerSecond),
                    static_cast<double>(elapsedMillis) / 1000);
}

common::Result<std::string> GetCreateTime(const std::filesystem::path& root) {
  const common::Result<SelfStat> self = ReadSelfStat(root);
  if (!self.ok()) return self.status();
  // The start is cut to whole seconds before it is formatted as local RFC 3339 time.
  const int64_t startSeconds =
      StartMillis(self->stat, self->bootTime, self->ticksPerSecond) / 1000;
  return common::FormatRfc3339Local(
      std::chrono::system_clock::time_point(std::chrono::seconds(startSeconds)), false);
}

common::Result<int64_t> CountSelfTasks(const std::filesystem::path& root) {
  // Each entry of /proc/self/task is one thread of the process.
  return countEntries(UnderRoot(root, "/proc/self/task"));
}

common::Result<int64_t> CountOpenFds(const std::filesystem::path& root) {
  // Each entry of /proc/self/fd is one open descriptor of the process at the time of listing.
  return countEntries(UnderRoot(root, "/proc/self/fd"));
}

common::Result<uint64_t> MaxOpenFds(const std::filesystem::path& root) {
  const common::Result<std::string> text = ReadWholeFile(UnderRoot(root, "/proc/self/limits"));
  if (!text.ok()) return text.status();
  // Fails when the soft limit reads "unlimited" or the line is missing.
  return ParseMaxOpenFiles(*text);
}

}  // namespace agent::sys
