// The one writer of compact JSON text (requests in log lines, the local API's answers).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace agent::common {

// Compact JSON: no spaces; text that is not valid UTF-8 is written with replacement characters.
// Objects of nlohmann::json list their keys in ascending byte order; those of
// nlohmann::ordered_json in the order they were set.
std::string CompactJson(const nlohmann::json& value);
std::string CompactJson(const nlohmann::ordered_json& value);

}  // namespace agent::common
