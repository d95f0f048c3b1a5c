// Helpers of the log tests: lines of a file, sparse files, modification times and local times.
// Temporary directories and whole-file reads come from testlib.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "testlib/process.h"

namespace agent::log::testing {

using testlib::ReadFile;
using testlib::TempDir;
using testlib::WriteFile;

std::vector<std::string> Lines(const std::string& text);  // split after each '\n'
// Creates `path` as a sparse file of `bytes` bytes.
void MakeSparse(const std::string& path, int64_t bytes);
// Sets the modification time of `path` to `when` (seconds).
void SetMtime(const std::string& path, std::time_t when);
// The local time of the given date and time of day.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second);

}  // namespace agent::log::testing
