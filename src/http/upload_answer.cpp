/*
 * Builds the upload routes' JSON replies; the longer form adds the session id and value count to
 * the two-field rejection record.
 */
#include "http/upload_answer.h"

namespace agent::http {

nlohmann::json UploadAnswer(UploadRejection rejection) {
  return {{"Message", rejection.message}, {"RetCode", rejection.code}};
}

nlohmann::json UploadAnswer(UploadRejection rejection, const std::string& sessionId,
                            int64_t total) {
  nlohmann::json answer = UploadAnswer(rejection);
  answer["SessionId"] = sessionId;
  answer["Total"] = total;
  return answer;
}

}  // namespace agent::http
