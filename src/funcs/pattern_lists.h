// The configured white and black lists of names, compiled for matching.
#pragma once

#include "config/config.h"
#include "toolkits/sys/mounts.h"

namespace agent::funcs {

// Both lists of `lists` compiled (an absent list is empty; an invalid pattern never matches).
sys::WhiteBlackPatterns CompilePatterns(const config::WhiteBlackList& lists);

}  // namespace agent::funcs
