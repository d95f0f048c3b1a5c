/*
 * Both overloads dump with indent -1, meaning no newlines or indentation, and replace invalid
 * UTF-8 instead of throwing.
 */
#include "common/compact_json.h"

namespace agent::common {

std::string CompactJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CompactJson(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace agent::common
