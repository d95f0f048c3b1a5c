// Open-file collector: file handles in use on the host against the effective maximum, the
// smaller of the kernel's file-max and the system-wide hard "nofile" limit of limits.conf.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/status.h"
#include "funcs/mappers.h"

namespace agent::funcs {

// "/etc/security/limits.conf is commented, limit unable": the limits file has no system-wide
// hard nofile line. Recognised by comparison: `stat.status() == LimitUnable()`.
const common::Status& LimitUnable();

// The words of one line of a file, or why there are none.
using SysOpenFileStat = common::Result<std::vector<std::string>>;

// Mode 0: the words of the file's first line (an empty file fails with "bad mode").
// Mode 1: the words of the first "* hard nofile <value>" line of a limits file, or LimitUnable
// when there is none. Any other mode fails with "bad mode". An unreadable file is a failure.
SysOpenFileStat getSysOpenFileStat(const std::filesystem::path& path, int mode);

// Reads file-nr, file-max and limits.conf under `root` and returns sys.host.open.file.used (N),
// sys.host.open.file.used.percent (N / M, a plain ratio) and sys.host.open.file.max (M), and sets
// the three open-file gauges. Any failure is logged and gives an empty list.
MetricValues OpenFileNum(const std::filesystem::path& root);
CollectorResult OpenFileNum();

}  // namespace agent::funcs
