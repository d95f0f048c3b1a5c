// Server addresses of a short name of the name service, as "ip:port" texts.
#pragma once

#include <set>
#include <string>

#include "grpc/error.h"

namespace agent::grpc {

// GetAllInstance of the name service for `shortName`; each instance gives one member
// "<ip>:<port>". On a lookup error returns an empty set and sets `err` to the lookup's error.
std::set<std::string> GetAllServiceAddr(const std::string& shortName, Error& err);

}  // namespace agent::grpc
