/*
 * Looks up the name-service instances of a short name and formats them as "ip:port" texts: either
 * all of them as a set, or the one instance the name service picks.
 */
#include "grpc/service_addr.h"

#include <fmt/printf.h>

#include "nameservice/name_service.h"

namespace agent::grpc {

common::Result<std::set<std::string>> GetAllServiceAddr(const nameservice::NameContainer& names,
                                                        const std::string& shortName) {
  const nameservice::NameBatchResult all = nameservice::GetAllInstance(names, shortName);
  if (!all.ok()) return all.status();
  std::set<std::string> members;
  for (const auto& instance : *all) {
    // A set sorts its members and drops duplicates, so two instances with the same ip and port
    // give one member.
    members.insert(fmt::sprintf("%s:%d", instance.ip(), instance.port()));
  }
  return members;
}

std::string GetServiceAddr(const nameservice::NameContainer& names, const std::string& shortName) {
  nameservice::Instance instance = nameservice::GetInstance(names, shortName);
  // A missing ip or a zero port yields "", which the transfer callers take as "no address known".
  if (instance.ip.empty() || instance.port == 0) return "";
  return fmt::sprintf("%s:%d", instance.ip, instance.port);
}

}  // namespace agent::grpc
