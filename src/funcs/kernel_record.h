// The kernel-log record file (<log.logdir>/kernel.record): the time of the last kernel line the
// follower handled, so that a restart does not raise alarms again for lines handled before.
// Content: the decimal text of one Unix time in seconds, no line end; each write replaces it.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"

namespace agent::funcs {

// The record file's name in the log directory.
inline constexpr const char* kKernelRecordName = "kernel.record";

// The record file of the log directory `logdir` ("kernel.record" in the working directory when
// `logdir` is empty).
std::string KernelRecordPath(const std::string& logdir);

// Writes `seconds` as the whole content of `path`: into "<path>.tmp" first, then renamed over
// `path`, so that a crash at any moment leaves the old record or the new one, never an empty or
// partial one. The record keeps its mode (0644 less the umask when it is created). A failed
// write or rename is logged at ERROR level ("[sys][WriteDataToFile]..."); any failure leaves the
// old record as it was.
common::Status writeDateToFile(int64_t seconds, const std::string& path);

// option 0: reads the stored time (0 and the failure, logged at ERROR level, when the file cannot
// be read, is empty or does not start with a decimal integer); option 1: writes `seconds` and
// returns it; any other option fails with "bad option".
common::Result<int64_t> readOrWriteData(int64_t seconds, int option, const std::string& path);

}  // namespace agent::funcs
