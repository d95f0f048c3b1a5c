// Whole-file reading shared by every module (configuration file, SSH daemon configuration, kernel
// pseudo-files, the mount table).
#pragma once

#include <filesystem>
#include <string>

namespace agent::common {

// The outcome of ReadWholeFile: the content, or the system call that failed and its error number.
struct FileRead {
  enum class Failure { kNone, kOpen, kRead };

  std::string text;                   // the whole content when ok()
  Failure failure = Failure::kNone;   // the call that failed
  int error = 0;                      // errno of the failed call

  bool ok() const { return failure == Failure::kNone; }
  // The system's text for `error`, e.g. "Is a directory".
  std::string SystemText() const;
  // "<call> <path>: <system text>", e.g. "open /proc/stat: No such file or directory".
  std::string Describe(const std::filesystem::path& path) const;
};

// Reads the file at `path` until end of input rather than by its stated size (pseudo-files under
// /proc report a size of 0). A directory fails in the read call with "Is a directory". The whole
// content is held in memory: callers read files of modest size.
FileRead ReadWholeFile(const std::filesystem::path& path);

}  // namespace agent::common
