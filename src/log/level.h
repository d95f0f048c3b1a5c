// The level table of the rotating log: configuration texts and the tags written in lines.
#pragma once

#include <string_view>

#include "log/log.h"

namespace agent::log {

// "DEBUG"/"debug", "INFO"/"info", "WARN"/"warn", "ERROR"/"error"; any other text (the empty one,
// "Info" and "warning" included) selects Info.
Level ParseLevel(std::string_view text);

// "[DEBUG]", "[INFO]", "[WARN]", "[ERROR]".
std::string_view LevelTag(Level level);

}  // namespace agent::log
