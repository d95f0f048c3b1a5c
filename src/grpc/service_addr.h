// Server addresses of a short name of the name service, as "ip:port" texts.
#pragma once

#include <set>
#include <string>

#include "common/status.h"
#include "nameservice/name_container.h"

namespace agent::grpc {

// GetAllInstance of `names` for `shortName`; each instance gives one member "<ip>:<port>". A
// lookup failure is passed on unchanged.
common::Result<std::set<std::string>> GetAllServiceAddr(const nameservice::NameContainer& names,
                                                        const std::string& shortName);

// One randomly chosen instance of `shortName` (GetInstance of the name service, which logs its
// own error) as "<ip>:<port>"; empty when the ip or the port is missing.
std::string GetServiceAddr(const nameservice::NameContainer& names, const std::string& shortName);

}  // namespace agent::grpc
