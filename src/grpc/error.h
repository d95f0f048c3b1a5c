// The error value of the delivery clients: empty when the operation succeeded, else the error's
// message (the texts callers may compare are documented with each function).
#pragma once

#include <optional>
#include <string>

namespace agent::grpc {

using Error = std::optional<std::string>;

}  // namespace agent::grpc
