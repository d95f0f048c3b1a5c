/*
 * Helpers for the rotating log's files: naming them by date and index, choosing the index to
 * resume at, opening the file and writing to it. ChooseStartIndex globs the files of the given
 * date and takes the newest by modification time. It reads that file's index from its name and
 * moves to the next index when the file is already above the size limit.
 */
#include "log/log_file.h"

#include <fcntl.h>
#include <glob.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/local_time.h"

namespace agent::log {
namespace {

struct Candidate {
  std::string path;
  struct timespec mtime {};
  int64_t size = 0;
};

std::vector<std::string> Glob(const std::string& pattern) {
  std::vector<std::string> paths;
  glob_t found{};
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  // A failed or empty match leaves the vector empty; globfree runs in both cases.
  return paths;  // sorted by name
}

bool NewerOrSame(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// The newest of `paths` by modification time; on equal times the later in name order.
std::optional<Candidate> Newest(const std::vector<std::string>& paths) {
  std::optional<Candidate> best;
  for (const std::string& path : paths) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    // Paths come in name order and >= replaces on a tie, so the later name wins.
    if (!best || NewerOrSame(st.st_mtim, best->mtime)) {
      best = Candidate{path, st.st_mtim, static_cast<int64_t>(st.st_size)};
    }
  }
  return best;
}

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  // from_chars accepts "-" but not "+", so a leading "+" is stripped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The index carried by the name of `path`: the part after dir + "/" matched (unanchored) against
// prefix "[0-9]{8}(.*)" suffix, the group read as a decimal number; 0 when anything fails.
int64_t IndexOf(const std::string& path, const std::string& dir, const std::string& prefix,
                const std::string& suffix) {
  if (path.find(dir) == std::string::npos || path.size() < dir.size() + 1) return 0;
  const std::string rest = path.substr(dir.size() + 1);
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 pattern(prefix + "[0-9]{8}(.*)" + suffix, options);
  std::string group;
  // Example: dir "log", prefix "kelvane_", suffix ".log" and path "log/kelvane_202403053.log"
  // leave rest "kelvane_202403053.log". The eight digits match the date and the group is "3".
  if (!pattern.ok() || !RE2::PartialMatch(rest, pattern, &group)) return 0;
  return ParseDecimal(group).value_or(0);
}

}  // namespace

std::string NormaliseDir(std::string dir) {
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  // A trailing slash is dropped; an empty result becomes ".".
  return dir.empty() ? std::string(".") : dir;
}

std::string DateText(std::chrono::system_clock::time_point when) {
  return common::FormatLocalTime(when, "%Y%m%d");
}

std::string LogFileName(const std::string& dir, const std::string& prefix,
                        const std::string& date, int64_t index, const std::string& suffix) {
  return fmt::format("{}/{}{}{}{}", dir, prefix, date, index, suffix);
}

int64_t ChooseStartIndex(const std::string& dir, const std::string& prefix,
                         const std::string& date, const std::string& suffix, int64_t sizeLimit) {
  const std::optional<Candidate> newest = Newest(Glob(dir + "/" + prefix + date + "*"));
  if (!newest) return 0;
  const int64_t index = IndexOf(newest->path, dir, prefix, suffix);
  // Example: with the newest file at index 3, a size of 60 against a limit of 50 resumes at 4. A
  // size exactly at the limit stays at 3.
  return newest->size > sizeLimit ? index + 1 : index;
}

common::Result<int> OpenLogFile(const std::string& dir, const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return common::Failure(fmt::format("mkdir {}: {}", dir, ec.message()));
  // Data files are created rw for everyone the process mask allows, without execute bits.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return common::Failure(fmt::format("open {}: {}", path, std::strerror(errno)));
  // The descriptor was opened with O_APPEND, so each write lands at the current end of the file.
  return fd;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    // A signal that interrupts the call before any byte is written retries it.
    if (n < 0 && errno == EINTR) continue;
    // Any other error, or a zero-byte write, stops silently with the rest unwritten.
    if (n <= 0) return;
    // A partial write leaves the remainder for the next pass of the loop.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace agent::log
