// Test helpers: a temporary directory removed with its contents, and small file helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace agent::log::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
std::vector<std::string> Lines(const std::string& text);  // split after each '\n'
void WriteFile(const std::string& path, const std::string& text);
// Creates `path` as a sparse file of `bytes` bytes.
void MakeSparse(const std::string& path, int64_t bytes);
// Sets the modification time of `path` to `when` (seconds).
void SetMtime(const std::string& path, std::time_t when);
// The local time of the given date and time of day.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second);

}  // namespace agent::log::testing
