// The process start time in Unix seconds, set once by the start sequence (0 before).
#pragma once

#include <cstdint>

namespace agent::common {

int64_t StartTime();
void SetStartTime(int64_t unixSeconds);

}  // namespace agent::common
