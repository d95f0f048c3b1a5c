// The error text of a failed gRPC call.
#pragma once

#include <grpcpp/support/status.h>

#include <string>

namespace agent::grpc {

// "<CODE>: <message>", e.g. "DEADLINE_EXCEEDED: Deadline Exceeded" or "UNAVAILABLE: failed to
// connect to all addresses"; just "<CODE>" when the call gave no message.
std::string StatusText(const ::grpc::Status& status);

}  // namespace agent::grpc
