// Open-file collector: file handles in use on the host against the effective maximum, the
// smaller of the kernel's file-max and the system-wide hard "nofile" limit of limits.conf.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "funcs/mappers.h"

namespace agent::funcs {

// An error of the open-file readers, null when there is none. Errors are told apart by
// identity: the same process-wide value is returned for the same condition.
using ErrorRef = std::shared_ptr<const std::string>;

// "/etc/security/limits.conf is commented, limit unable": the limits file has no system-wide
// hard nofile line.
const ErrorRef& LimitUnable();

struct SysOpenFileStat {
  std::vector<std::string> words;
  ErrorRef err;
};

// Mode 0: the words of the file's first line (an empty file gives the error "bad mode").
// Mode 1: the words of the first "* hard nofile <value>" line of a limits file, or LimitUnable
// when there is none. Any other mode: the error "bad mode". An unreadable file is an error.
SysOpenFileStat getSysOpenFileStat(const std::filesystem::path& path, int mode);

// Reads file-nr, file-max and limits.conf under `root` and returns sys.host.open.file.used (N),
// sys.host.open.file.used.percent (N / M, a plain ratio) and sys.host.open.file.max (M), and sets
// the three open-file gauges. Any failure is logged and gives an empty list.
MetricValues OpenFileNum(const std::filesystem::path& root);
CollectorResult OpenFileNum();

}  // namespace agent::funcs
