// Looking at spool directories and filling them, for the spool tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testlib/process.h"

namespace agent::cache {

// The entry names of `dir`, sorted.
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Number of lines (records) of the file at `path`.
inline size_t LineCount(const std::string& path) {
  const std::string text = testlib::ReadFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Writes `lines` lines of `width` bytes each (the newline included) to `path`.
inline void WriteLines(const std::string& path, size_t lines, size_t width) {
  std::ofstream out(path);
  const std::string line = std::string(width - 1, 'x') + '\n';
  for (size_t i = 0; i < lines; ++i) out << line;
}

}  // namespace agent::cache
