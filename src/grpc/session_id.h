// Session ids carried by every request the agent sends to a server.
#pragma once

#include <string>

namespace agent::grpc {

// A fresh random (version 4) UUID in canonical text form: 36 characters, lowercase hexadecimal
// digits in groups of 8-4-4-4-12 separated by "-". Thread-safe.
std::string NewSessionId();

}  // namespace agent::grpc
