// Naming, choosing and opening the files of the rotating log.
//
// A file is named dir + "/" + prefix + local date ("%d%02d%02d") + index + suffix, for example
// log/kelvane_202403050.log. These functions do no locking; the rotating logger calls them from
// its own task (or while it is being built).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace agent::log {

// The configured directory with one trailing "/" removed, or "." when that leaves it empty.
std::string NormaliseDir(std::string dir);

// The local date of `when` as year, two-digit month and two-digit day: "20240305".
std::string DateText(std::chrono::system_clock::time_point when);

std::string LogFileName(const std::string& dir, const std::string& prefix,
                        const std::string& date, int64_t index, const std::string& suffix);

// The index to start the day with: taken from the newest file (by modification time; on equal
// times the later name) matching dir/prefix+date*, plus one when that file is larger than
// `sizeLimit` bytes; 0 when there is none or its name carries no readable index.
int64_t ChooseStartIndex(const std::string& dir, const std::string& prefix,
                         const std::string& date, const std::string& suffix, int64_t sizeLimit);

// Creates `dir` with its parents and opens `path` for appending (created when missing). Returns
// the descriptor (owned by the caller); failures: "mkdir log: ...", "open log/x.log: ...".
common::Result<int> OpenLogFile(const std::string& dir, const std::string& path);

// Writes all of `text` to `fd`, again after an interruption or a partial write; stops at the
// first error (log writes never report errors).
void WriteAll(int fd, std::string_view text);

}  // namespace agent::log
