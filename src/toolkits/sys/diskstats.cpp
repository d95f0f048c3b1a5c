/*
 * Turns the text of /proc/diskstats into one DiskStats record per device line. ListDiskStats reads
 * the file under a root and hands the text to ParseDiskStats. ParseDiskStats splits each line into
 * words, filters it and checks its word count against the kernel release through
 * CheckKernelRelease; parseLine then fills the record. The first line that fails to parse stops
 * the walk and fails the whole sample.
 */
#include "toolkits/sys/diskstats.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "common/split.h"
#include "log/log.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

constexpr const char* kDiskStatsPath = "/proc/diskstats";

// from_chars may stop early, so requiring ptr == end rejects a word such as "12x", and the empty
// check rejects "".
bool parseInt(std::string_view word, int64_t& out) {
  const char* end = word.data() + word.size();
  auto [ptr, ec] = std::from_chars(word.data(), end, out, 10);
  return !word.empty() && ec == std::errc() && ptr == end;
}

// Parses the kernel's major and minor version from a release such as "4.19.91-27.x86_64".
bool parseRelease(const std::string& release, int64_t& major, int64_t& minor) {
  const auto firstDot = release.find('.');
  if (firstDot == std::string::npos) {
    log::ERRORF("[sys][CheckKernelRelease] InValid kernel version: {}, Parse failed when split\n",
                release);
    return false;
  }
  // For "4.19.91-27.x86_64" the major is "4" and the minor "19". For "5.10", which has no second
  // dot, the minor is the whole rest, "10". A suffix on the minor, as in "6.1-rc", makes parseInt
  // fail.
  std::string_view second = std::string_view(release).substr(firstDot + 1);
  second = second.substr(0, second.find('.'));
  return parseInt(std::string_view(release).substr(0, firstDot), major) &&
         parseInt(second, minor);
}

// How many words a /proc/diskstats line has under kernel major.minor.
size_t wordsOfKernel(int64_t major, int64_t minor) {
  // Worked cases: 4.17 gives 14, 4.19 gives 18, 5.4 gives 18, 5.10 gives 20.
  if (major < 4 || (major == 4 && minor <= 17)) return 14;
  if (major == 4 || (major == 5 && minor <= 4)) return 18;
  return 20;
}

// Columns 1, 2 and 4 to 14 of an accepted line (at least 14 words).
common::Result<DiskStats> parseLine(const std::vector<std::string_view>& words,
                                    std::chrono::system_clock::time_point now) {
  DiskStats out;
  uint64_t* const counters[] = {&out.ReadRequests, &out.ReadMerged,    &out.ReadSectors,
                                &out.MsecRead,     &out.WriteRequests, &out.WriteMerged,
                                &out.WriteSectors, &out.MsecWrite,     &out.IosInProgress,
                                &out.MsecTotal,    &out.MsecWeightedTotal};
  // words[2] is the device name, so the counters start at words[3]. The 11 counters reach
  // words[13], which stays in range because CheckKernelRelease accepts only 14, 18 or 20 words.
  bool ok = parseInt(words[0], out.Major) && parseInt(words[1], out.Minor);
  for (size_t i = 0; ok && i < std::size(counters); ++i) {
    const auto value = ParseUint64(words[3 + i]);
    ok = value.has_value();
    if (ok) *counters[i] = *value;
  }
  if (!ok) {
    return common::Failure(
        fmt::format("{}: cannot parse the line of device {}", kDiskStatsPath, words[2]));
  }
  out.Device = std::string(words[2]);
  out.TS = now;
  return out;
}

}  // namespace

bool CheckKernelRelease(const std::string& release, size_t wordCount) {
  int64_t major = 0;
  int64_t minor = 0;
  if (!parseRelease(release, major, minor)) return false;
  if (wordsOfKernel(major, minor) == wordCount) return true;
  log::ERRORF(
      "[util][KernelVersion][Compare] compare kernel version got false, version: {}, size: {}",
      fmt::format("{}.{}", major, minor), wordCount);
  return false;
}

common::Result<std::vector<DiskStats>> ParseDiskStats(std::string_view text,
                                                      const std::string& release,
                                                      std::chrono::system_clock::time_point now) {
  std::vector<DiskStats> sample;
  common::Status failed;
  common::ForEachLine(text, [&](std::string_view line) {
    // After a failure, ForEachLine still calls this lambda for the remaining lines; they are
    // skipped so that the first failure is the one returned.
    if (!failed.ok()) return;
    const auto words = common::SplitFields(line);
    if (words.size() < 4 || words[3] == "0") return;
    // The release is parsed again for every line, and each mismatching line logs its own error.
    if (!CheckKernelRelease(release, words.size())) return;
    common::Result<DiskStats> stats = parseLine(words, now);
    if (stats.ok()) {
      sample.push_back(std::move(stats).value());
    } else {
      failed = stats.status();
    }
  });
  if (!failed.ok()) return failed;
  return sample;
}

common::Result<std::vector<DiskStats>> ListDiskStats(const std::string& release,
                                                     std::chrono::system_clock::time_point now,
                                                     const std::filesystem::path& root) {
  const auto path = UnderRoot(root, kDiskStatsPath);
  const common::Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) {
    // Looked for only after a failed read: the read is once a second, the failure rare.
    std::error_code ec;
    // The error_code overload keeps a failed check from throwing; a check that errors also reads
    // as absent.
    if (!std::filesystem::exists(path, ec)) {
      return common::Failure(fmt::format("{} not exists", kDiskStatsPath));
    }
    return text.status();
  }
  return ParseDiskStats(*text, release, now);
}

}  // namespace agent::sys
