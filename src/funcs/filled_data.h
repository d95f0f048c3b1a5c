// The spool size (group "filled"): how much the disk spool resend.datadir holds, in MiB.
#pragma once

#include <string>

#include "funcs/mappers.h"

namespace agent::funcs {

// The text `du -b` printed, one size per line, as whole MiB per line (the integer part of
// bytes / 1024 / 1024), then read as one number: a single line gives its MiB; no output, or two
// lines and more (the directory holds subdirectories), fail with the text that could not be
// read.
common::Result<double> SpoolMiB(const std::string& duOutput);

// "sys.host.filled.data.volume": the size of the directory `dir` in whole MiB through `du -b`
// (run directly, the directory one argument of its own, with the command runner's 3-second
// limit). 0 without running anything when `dir` does not exist; 0 with
// "[funcs][ProcessMetrics] strconv.ParseFloat failed:" logged when du fails or its output is not
// one size. Sets the gauge fill_data_volume.
MetricValues FilledDataMetrics(const std::string& dir);
// FilledDataMetrics of the current resend.datadir (the gray spool is not measured).
MetricValues FilledDataMetrics();

}  // namespace agent::funcs
