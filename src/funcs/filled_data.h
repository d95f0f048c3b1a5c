// The spool size (group "filled"): how much the disk spool resend.datadir holds, in MiB.
#pragma once

#include <chrono>
#include <string>

#include "funcs/mappers.h"
#include "toolkits/sys/bounded_read.h"

namespace agent::funcs {

// The time limit of the walk, as the command runner's.
inline constexpr std::chrono::milliseconds kSpoolWalkTimeout{3000};

// The sizes as `du -b` prints them (sys::DuLines), one size per line, as whole MiB per line (the
// integer part of bytes / 1024 / 1024), then read as one number: a single line gives its MiB; no
// output, or two lines and more (the directory holds subdirectories), fail with the text that
// could not be read.
common::Result<double> SpoolMiB(const std::string& duOutput);

// "sys.host.filled.data.volume": the size of the directory `dir` in whole MiB, its tree walked as
// `du -b` walks it (sys::ApparentDirSizes) under `reads` (kSpoolWalkTimeout in production). 0
// without reading anything when `dir` does not exist; 0 with
// "[funcs][ProcessMetrics] strconv.ParseFloat failed:" logged when the walk fails or times out
// or gives more than one size (the directory holds subdirectories). Sets the gauge
// fill_data_volume.
MetricValues FilledDataMetrics(const std::string& dir, const sys::BoundedRead& reads);
// FilledDataMetrics of the current resend.datadir (the gray spool is not measured).
MetricValues FilledDataMetrics(const sys::BoundedRead& reads);

}  // namespace agent::funcs
