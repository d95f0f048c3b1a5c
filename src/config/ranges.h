// The ranges of the configuration's sizes and durations, checked when a file is loaded.
//
// Each integer key that the agent reads as a size or a duration has a top, so that no value can
// make a reader allocate without bound, overflow a conversion to a finer time unit or spin a
// timer. Keys whose reader replaces small values by a default (intervals below 1 count as 60,
// a negative package.queuelen as the default length...) admit every value up to the top; the
// others also have a bottom. An absent key reads as 0, which every range admits. The ranges are
// part of the schema (config/schema.cpp).
#pragma once

#include <string>

#include "common/status.h"
#include "config/config.h"

namespace agent::config {

// Ok when every ranged key of `record` is inside its range. Otherwise a failure whose text names
// the first offending key in schema order, its value and the range, e.g.
// "package.size 1000000000000 out of range [0, 100000]".
common::Status CheckRanges(const GlobalConfig& record);

}  // namespace agent::config
