// The level table of the rotating log: configuration texts and the tags written in lines.
#pragma once

#include <string_view>

#include "log/log.h"

namespace agent::log {

// "DEBUG"/"debug", "INFO"/"info", "WARN"/"warn", "ERROR"/"error"; any other text (the empty one,
// "Info" and "warning" included) selects Info.
Level ParseLevel(std::string_view text);

// True for the eight texts ParseLevel knows.
bool IsLevelText(std::string_view text);

// True once a rotating logger exists (InitLogger ran, or a line was logged before it).
bool Running();

// "[DEBUG]", "[INFO]", "[WARN]", "[ERROR]".
std::string_view LevelTag(Level level);

}  // namespace agent::log
