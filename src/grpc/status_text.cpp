/*
 * Maps a gRPC status to the name of its code, followed by the call's message when there is one,
 * for error logs and failure texts.
 */
#include "grpc/status_text.h"

#include <array>

namespace agent::grpc {
namespace {

// The array is indexed by the numeric gRPC code, so its order must follow the codes from 0 (OK)
// through 16 (UNAUTHENTICATED).
constexpr std::array<const char*, 17> kCodeNames = {
    "OK",        "CANCELLED",         "UNKNOWN",        "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS",    "PERMISSION_DENIED", "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE",   "UNIMPLEMENTED",      "INTERNAL",
    "UNAVAILABLE", "DATA_LOSS",       "UNAUTHENTICATED"};

}  // namespace

std::string StatusText(const ::grpc::Status& status) {
  const int code = static_cast<int>(status.error_code());
  // A code outside 0..16, for example 20, becomes "CODE_20"; both branches of the conditional
  // yield a std::string.
  std::string text = code >= 0 && code < static_cast<int>(kCodeNames.size())
                         ? kCodeNames[code]
                         : "CODE_" + std::to_string(code);
  if (!status.error_message().empty()) text += ": " + status.error_message();
  return text;
}

}  // namespace agent::grpc
