/*
 * Maps level texts to Level values and Level values to the tags written in log lines.
 */
#include "log/level.h"

namespace agent::log {

Level ParseLevel(std::string_view text) {
  if (text == "DEBUG" || text == "debug") return Level::Debug;
  if (text == "INFO" || text == "info") return Level::Info;
  if (text == "WARN" || text == "warn") return Level::Warn;
  if (text == "ERROR" || text == "error") return Level::Error;
  // Unknown text, including mixed case, falls back to Info.
  return Level::Info;
}

bool IsLevelText(std::string_view text) {
  return text == "DEBUG" || text == "debug" || text == "INFO" || text == "info" ||
         text == "WARN" || text == "warn" || text == "ERROR" || text == "error";
}

std::string_view LevelTag(Level level) {
  switch (level) {
    case Level::Debug:
      return "[DEBUG]";
    case Level::Info:
      return "[INFO]";
    case Level::Warn:
      return "[WARN]";
    case Level::Error:
      return "[ERROR]";
  }
  // Reached only for a value outside the four enumerators.
  return "[INFO]";
}

}  // namespace agent::log
