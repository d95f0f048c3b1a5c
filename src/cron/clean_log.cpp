/*
 * Deletes old and surplus rotating-log files on a fixed period. Each pass reads the log section of
 * the shared configuration and may first raise logretention in it. It then resolves the directory
 * to an absolute path and lists its non-directory entries. PlanCleanLog decides what goes, without
 * touching the file system, and each chosen file is then removed and the result logged. The
 * directory, listing and plan steps must run in that order, and a failure in either of the first
 * two ends the pass.
 */
#include "cron/clean_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "log/log.h"

namespace agent::cron {
namespace {

namespace fs = std::filesystem;

// Counts how many rotation numbers may be kept; for example logtotalsize 200 and logsize 50 give
// 4, and a logsize of 0 is read as 50.
int64_t KeptFileLimit(const CleanSettings& settings) {
  const int64_t size = settings.logsize < 1 ? kDefaultLogSizeMB : settings.logsize;
  return settings.logtotalsize / size;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A whole decimal floating-point text (no surrounding space); nothing else.
std::optional<double> ParseFloat(const std::string& text) {
  // Leading space is rejected here because strtod would otherwise skip it, which would make " 1"
  // read as a number.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  // Overflow is rejected, while an underflow (ERANGE with a tiny value) still counts as a number.
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;  // too large to read
  return value;
}

// The absolute, lexically normal form of `dir` ("" is the current directory).
std::string AbsoluteDir(const std::string& dir, std::error_code& ec) {
  fs::path path = fs::absolute(dir.empty() ? fs::path(".") : fs::path(dir), ec);
  if (ec) return {};
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // Avoids a doubled slash when the directory is the root.
  return dir == "/" ? dir + name : dir + "/" + name;
}

// Entries of `dir` that are not directories (symbolic links are not followed), in name order.
bool ListDir(const std::string& dir, std::vector<LogEntry>& entries, std::error_code& ec) {
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  // The error code is checked after each increment, so a failure in the middle of the listing
  // fails the whole listing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    struct stat st {};
    // An entry that lstat cannot read is skipped silently rather than failing the listing.
    if (lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    entries.push_back({name, mtime});
  }
  std::sort(entries.begin(), entries.end(),
            [](const LogEntry& a, const LogEntry& b) { return a.name < b.name; });
  return true;
}

void Remove(const std::string& path) {
  std::error_code ec;
  // fs::remove returns false without an error when the file is already gone, so a no_such_file
  // error is made up below to give the log a message.
  if (fs::remove(path, ec) && !ec) {
    log::INFOF("[cron][CleanLog] remove log {} success", path);
  } else {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    log::ERRORF("[cron][CleanLog] remove log {} failed: {}", path,
                "remove " + path + ": " + ec.message());
  }
}

void CleanFromConfig(std::chrono::system_clock::time_point now) {
  if (config::Get()->log.logprefix.empty()) return;
  // This check is done again inside Update because another writer may change the record between
  // the read and the lock.
  if (config::Get()->log.logretention < kMinLogRetention) {
    config::Update([](config::GlobalConfig& record) {
      if (record.log.logretention < kMinLogRetention) record.log.logretention = kMinLogRetention;
    });
  }
  CleanLogOnce(CleanSettingsFrom(config::Get()->log), now);
}

}  // namespace

CleanSettings CleanSettingsFrom(const config::LogConfig& log) {
  return {log.logprefix, log.logdir, log.logretention, log.logsize, log.logtotalsize};
}

std::optional<double> RotationNumber(std::string_view name) {
  // Example: "abcdefghijklm42.log" has the stem "abcdefghijklm42" and gives 42. A stem of exactly
  // 13 bytes leaves an empty text, which reads as 0.
  const std::string_view stem = name.substr(0, name.find('.'));
  if (stem.size() < 13) return std::nullopt;
  return ParseFloat(std::string(stem.substr(13))).value_or(0);
}

CleanPlan PlanCleanLog(const std::vector<LogEntry>& entries, const CleanSettings& settings,
                       std::chrono::system_clock::time_point now) {
  CleanPlan plan;
  if (settings.prefix.empty()) return plan;
  const auto retention =
      std::chrono::seconds(std::max(settings.retention, kMinLogRetention));
  struct Kept {
    std::string name;
    double number;
  };
  std::vector<Kept> kept;
  for (const LogEntry& entry : entries) {
    // An entry that has expired is not added to kept, so it never counts against the limit.
    if (!StartsWith(entry.name, settings.prefix)) continue;
    if (now - entry.mtime > retention) {
      plan.expired.push_back(entry.name);
    } else if (const std::optional<double> number = RotationNumber(entry.name)) {
      kept.push_back({entry.name, *number});
    }
  }
  const int64_t limit = KeptFileLimit(settings);
  // Example: a limit of 4 with six numbers 1 to 6 kept gives largest 6. Only 1 differs by more
  // than 4, so it alone is surplus and five files stay.
  if (limit >= static_cast<int64_t>(kept.size())) return plan;
  double largest = 0;
  for (const Kept& file : kept) largest = std::max(largest, file.number);
  for (const Kept& file : kept) {
    if (std::fabs(largest - file.number) > static_cast<double>(limit)) {
      plan.surplus.push_back(file.name);
    }
  }
  return plan;
}

void CleanLogOnce(const CleanSettings& settings, std::chrono::system_clock::time_point now) {
  if (settings.prefix.empty()) return;
  std::error_code ec;
  const std::string dir = AbsoluteDir(settings.dir, ec);
  if (ec) {
    log::ERROR("[cron][CleanLog] can not get absolute path of log", ec.message());
    return;
  }
  std::vector<LogEntry> entries;
  if (!ListDir(dir, entries, ec)) {
    log::ERROR("[cron][CleanLog] read log dir failed:", "open " + dir + ": " + ec.message());
    return;
  }
  const CleanPlan plan = PlanCleanLog(entries, settings, now);
  for (const std::string& name : plan.expired) Remove(JoinPath(dir, name));
  for (const std::string& name : plan.surplus) Remove(JoinPath(dir, name));
}

void CleanLog(std::stop_token token, const common::Clock& clock) {
  // The do-while makes the first pass run at once. SleepFor returning false (stop requested) ends
  // the loop.
  do {
    CleanFromConfig(clock.Now());
  } while (clock.SleepFor(token, kCleanLogEvery));
}

common::NamedTask CleanLogTask(const common::Clock& clock) {
  // The clock is captured by reference, so it must outlive the task.
  return {"clean-log", [&clock](std::stop_token token) { CleanLog(token, clock); }};
}

}  // namespace agent::cron
