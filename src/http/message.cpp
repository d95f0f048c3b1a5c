/*
 * Implements the query lookup and the two answer builders, which set the content type and leave
 * Location empty.
 */
#include "http/message.h"

namespace agent::http {

std::string Request::Query(const std::string& key) const {
  const auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

Response Json(std::string body, int status) {
  return Response{status, kJsonType, std::move(body), {}};
}

Response Text(std::string body, int status) {
  return Response{status, kTextType, std::move(body), {}};
}

}  // namespace agent::http
