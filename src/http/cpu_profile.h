// CPU profiles of the agent process in the pprof format, taken with gperftools' libprofiler.
//
// libprofiler holds at most one profile per process. A CpuProfiler takes one at a time, and a
// Collect that finds a profile already running (through this object or any other user of the
// library) fails at once with ErrProfileBusy instead of waiting.
#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "common/status.h"

namespace agent::http {

// Failures of Collect that callers tell apart (`status == ErrProfileBusy`).
inline const common::Status& ErrProfileBusy = common::LastingFailure(
    common::FailureCode::kProfileBusy, "a CPU profile is already being taken; try again when it ends");
inline const common::Status& ErrProfileStopped = common::LastingFailure(
    common::FailureCode::kProfileStopped, "the CPU profile was cancelled: the agent is stopping");

class CpuProfiler {
 public:
  // `clock` measures the profile's duration; it must outlive the profiler.
  explicit CpuProfiler(const common::Clock& clock);

  // Profiles every thread of the process for `duration` (waiting on the clock) and returns the
  // profile's bytes, which begin with the profile header (words 0, 3, 0, the sampling period in
  // microseconds, 0, in the host's word size and byte order). The profile is written to a file
  // made with mkstemp in the system temp directory; the file's name is removed as soon as the
  // profiler has opened it, so nothing is left behind. Fails with ErrProfileBusy while another
  // profile runs, ErrProfileStopped when `stop` is stopped before the duration has passed (the
  // partial profile is discarded), and with the failed call's text otherwise. Thread-safe.
  common::Result<std::string> Collect(std::chrono::seconds duration, std::stop_token stop);

 private:
  const common::Clock& clock_;
  std::mutex running_;  // held (try_lock) for the whole of one Collect
};

}  // namespace agent::http
