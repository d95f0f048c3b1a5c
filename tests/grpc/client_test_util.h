// Helpers of the client tests that run against the local receiver (tools/sink).
#pragma once

#include <string>

#include "nameservice/name_container.h"
#include "orvex3.pb.h"

namespace agent::grpc {

// Makes the sink on 127.0.0.1:`port` the one instance of `shortName` in `names`.
inline void RegisterSink(nameservice::NameContainer& names, const std::string& shortName,
                         int port) {
  orvex3::NameNodeContent record;
  record.set_ip("127.0.0.1");
  record.set_port(static_cast<uint32_t>(port));
  names.SetNameBatch(shortName, {"/svc/" + shortName + "/sink"}, {record});
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace agent::grpc
