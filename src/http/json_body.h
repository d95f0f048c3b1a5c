// Compact JSON text of the local API's answers: the agent's one writer (common/compact_json.h).
#pragma once

#include "common/compact_json.h"

namespace agent::http {

using common::CompactJson;

}  // namespace agent::http
