// What a load says about a configuration file that decodes: the mistakes the decoder passes over
// without failing, each in one line, so that an operator hears of them at start, at -test and at
// a reload, while the file still loads as before.
//
//  - a key the schema does not know, at any depth, with its full path and, when a known key of
//    the same section is close, "did you mean"; for a key that is known only in another section,
//    where it belongs;
//  - a value the key's reader replaces by its default (an interval below 1, a level text the
//    logger does not know), as given in the file;
//  - a pattern of a white or black list that does not compile (it never matches), with its key
//    and index.
//
// Each mistake gives exactly one line, in document order, up to kMaxLoadWarnings lines and one
// line counting the rest. Values of masked keys are never quoted; keys and patterns are quoted up
// to common::kQuoteMax bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/json_rules.h"
#include "config/config.h"

namespace agent::config {

// The most lines a load writes about one file (a file of thousands of stray keys must not flood
// the console).
inline constexpr size_t kMaxLoadWarnings = 50;

// The lines for `doc`, the parsed file, and `record`, what it decoded to.
std::vector<std::string> LoadWarnings(const common::Json& doc, const GlobalConfig& record);

// A decoded record with the lines of the mistakes it was loaded with.
struct ReadResult {
  GlobalConfig record;
  std::vector<std::string> warnings;
};
// ParseConfig (config.h), keeping the warning lines.
common::Result<ReadResult> ReadConfig(const std::string& text);

// LoadConfig (config.h) says each warning in one WARN line on the console and one in the
// rotating log: at once when the logger is running (a reload), else the log lines are held until
// this call, which writes them once. The start and -test call it right after log::InitLogger.
void LogHeldLoadWarnings();

}  // namespace agent::config
