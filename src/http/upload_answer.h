// The JSON answer records of the upload routes ("/api/upload" and the bare-metal ones): keys in
// ascending byte order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "http/upload_checks.h"

namespace agent::http {

// {"Message": …, "RetCode": …}
nlohmann::json UploadAnswer(UploadRejection rejection);
// The same with the caller's session id and the number of values of a decoded request.
nlohmann::json UploadAnswer(UploadRejection rejection, const std::string& sessionId,
                            int64_t total);

// Code and message of an accepted upload.
inline constexpr UploadRejection kUploadDone{0, "ok"};

}  // namespace agent::http
