#include "grpc/session_id.h"

#include <uuid/uuid.h>

namespace agent::grpc {

std::string NewSessionId() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];  // 36 characters and the terminating NUL
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace agent::grpc
