// TCP socket states of the host, counted by a fixed `ss | awk` pipeline run through the command
// runner.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/status.h"

namespace agent::sys {

// The pipeline: one line "<state> <count>" per TCP state. Fixed text; nothing from outside the
// agent is ever added to it.
inline constexpr const char* kSocketStatCommand =
    "ss -tan|awk 'NR>1{++S[$1]}END{for (a in S) print a,S[a]}'";

// Counts of the three reported states; the keys are always "ESTAB", "TIME-WAIT", "CLOSE-WAIT".
using SocketStates = std::map<std::string, double>;

// Parses the pipeline's output. A line beginning with "ESTAB", "TIME-WAIT" or "CLOSE-WAIT"
// (tested in that order) sets that state to its second word as a number (0 when it is not one);
// lines with fewer than two words and other states are ignored; unseen states stay 0.
SocketStates ParseSocketStatSummary(std::string_view output);

// Runs kSocketStatCommand with a 3-second time-out. On a time-out logs
// "[sys][SocketStatSummary] exec cmd:%s timeout, killed" and parses what was captured. When the
// command fails logs "[sys][SocketStatSummary] exec cmd:%s failed, error:%s" and fails with the
// runner's failure.
common::Result<SocketStates> SocketStatSummary();

}  // namespace agent::sys
