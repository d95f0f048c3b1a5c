// Small files of many processes read relative to one open <root>/proc directory, into one reused
// buffer: a pass over every process opens /proc once and each file with a single openat and
// (for files below the buffer's size) a single read, where a path-based read would resolve the
// whole path and read twice per file.
//
// Only for files the kernel renders whole at the first read (a process's "status", "stat",
// "statm") and for regular files: a short read is taken as the end. Record-by-record pseudo-files
// such as /proc/net/tcp or /proc/mounts can return short reads before their end and must be read
// with ReadWholeFile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/status.h"

namespace agent::sys {

// One pass's reader. Not shared between threads; the text a Read returns is valid until the next
// Read or the end of the reader.
class ProcFiles {
 public:
  explicit ProcFiles(const std::filesystem::path& root = "/");
  ~ProcFiles();
  ProcFiles(const ProcFiles&) = delete;
  ProcFiles& operator=(const ProcFiles&) = delete;

  // The whole text of <root>/proc/<pid>/<name>, or "open <path>: <system text>" ("read ..." for a
  // failed read), as ReadWholeFile reports it. A file of 1 MiB or more fails ("read <path>: file
  // too large"): nothing of this kind is ever that large.
  common::Result<std::string_view> Read(int32_t pid, std::string_view name);

  // As Read, but a longer file gives its first `limit` bytes instead of failing (a command line).
  common::Result<std::string_view> ReadUpTo(int32_t pid, std::string_view name, size_t limit);

 private:
  common::Result<std::string_view> read(int32_t pid, std::string_view name, size_t limit,
                                        bool truncate);
  common::Status failure(const char* call, int32_t pid, std::string_view name, int error) const;

  std::filesystem::path proc_;  // <root>/proc
  int dirFd_ = -1;              // -1 when <root>/proc could not be opened (every Read fails)
  int openError_ = 0;
  std::string buffer_;
};

}  // namespace agent::sys
