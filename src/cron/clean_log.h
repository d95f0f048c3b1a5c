// The log cleaner: deletes rotating-log files by age and keeps at most
// log.logtotalsize / log.logsize of the newest rotation numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/task_list.h"
#include "config/config.h"

namespace agent::cron {

inline constexpr int64_t kMinLogRetention = 3600;          // seconds
inline constexpr int64_t kDefaultLogSizeMB = 50;
inline constexpr std::chrono::seconds kCleanLogEvery{600};

// The log settings one cleaning works with (a copy of the log section).
struct CleanSettings {
  std::string prefix;        // log.logprefix; empty: nothing is ever deleted
  std::string dir;           // log.logdir; empty: the current directory
  int64_t retention = 0;     // log.logretention, seconds; below 3600 counts as 3600
  int64_t logsize = 0;       // log.logsize, MB; below 1 counts as 50
  int64_t logtotalsize = 0;  // log.logtotalsize, MB
};

CleanSettings CleanSettingsFrom(const config::LogConfig& log);

// One directory entry that is not a directory.
struct LogEntry {
  std::string name;
  std::chrono::system_clock::time_point mtime;
};

// What one cleaning deletes, as entry names in directory order: first the files older than the
// retention, then the kept files whose rotation number is more than the kept-file limit below the
// largest number (only when more files are kept than the limit).
struct CleanPlan {
  std::vector<std::string> expired;
  std::vector<std::string> surplus;
};

// Decides a cleaning from a listing; no file system access. Entries whose name does not begin
// with the prefix are left alone.
CleanPlan PlanCleanLog(const std::vector<LogEntry>& entries, const CleanSettings& settings,
                       std::chrono::system_clock::time_point now);

// The rotation number of a file name: the part before the first "." from its fourteenth byte on,
// read as a decimal floating-point number (0 when it does not read as one). No number when that
// part is shorter than 13 bytes: such a file is not counted against the limit (it still expires).
std::optional<double> RotationNumber(std::string_view name);

// One cleaning of settings.dir at time `now`: lists the directory, deletes what PlanCleanLog
// selects and logs each deletion ("[cron][CleanLog] remove log <path> success" at INFO, or
// "... failed: <error>" at ERROR, with the absolute path). Errors are logged and end the pass.
void CleanLogOnce(const CleanSettings& settings, std::chrono::system_clock::time_point now);

// The body of the cleaner task: cleans at once and then every 600 seconds on `clock` until
// `token` is stopped, each pass at time clock.Now(). Each pass reads the current configuration;
// when log.logprefix is set and log.logretention is below 3600 it writes 3600 back into the
// configuration first.
void CleanLog(std::stop_token token, const common::Clock& clock);

// The cleaner task for the owner to start: "clean-log", running CleanLog on `clock` (which must
// outlive it).
common::NamedTask CleanLogTask(const common::Clock& clock);

}  // namespace agent::cron
