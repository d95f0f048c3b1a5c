// The diagnostic routes under "/debug/pprof/": an index, a CPU profile, heap figures, the thread
// dump and summary, the command line and symbol look-up. Block, mutex and trace profiles are not
// collected by this agent; their routes say so with status 501.
#pragma once

#include "common/clock.h"
#include "http/router.h"

namespace agent::http {

// Bounds of the CPU profile's "seconds" parameter, and its value when absent.
inline constexpr int kMinProfileSeconds = 1;
inline constexpr int kMaxProfileSeconds = 300;
inline constexpr int kDefaultProfileSeconds = 30;

// Registers the diagnostic routes on `engine`. The routes of one engine share one CPU profiler,
// which measures profile durations on `clock`; `clock` must outlive `engine`.
void profileRoutes(Router& engine, const common::Clock& clock);

}  // namespace agent::http
