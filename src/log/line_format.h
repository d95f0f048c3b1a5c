// The text of one rotating-log line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "log/log.h"

namespace agent::log {

// "[2024-03-05 12:00:00.12345] [INFO]message\n": local date and time, the microseconds within the
// second in decimal without leading zeros, the level tag, the message, and a newline unless the
// message is empty or already ends with one.
std::string FormatLine(std::chrono::system_clock::time_point when, Level level,
                       std::string_view message);

}  // namespace agent::log
