// Loading a name table and the calls the rest of the agent makes on it. The agent's owner holds
// the one NameContainer of a running agent and hands it to the code that looks names up.
//
//   auto [ip, port] = agent::nameservice::GetInstance(names, "transferns");   // random instance
//   if (ip.empty() || port == 0) { /* no instance: failure already logged */ }
//
//   auto instances = agent::nameservice::GetAllInstance(names, "heartbeatns");
//   if (!instances.ok()) { /* instances.message() says why */ }
//   for (const auto& nnc : *instances) fmt::sprintf("%s:%d", nnc.ip(), nnc.port());
//
// Both are safe from any thread at any time (an unknown name before the first load is simply
// an error).
#pragma once

#include <cstdint>
#include <map>
#include <stop_token>
#include <string>

#include "nameservice/name_container.h"

namespace agent::nameservice {

// Short name -> ZooKeeper node path.
using ShortNameTable = std::map<std::string, std::string>;

// Watched first load of every entry of `table` into `container`. Returns when
// every name has been fetched once, successfully or not; a fetch waits without time limit for a
// ZooKeeper session unless `stop` is requested. Failures are logged per name.
void InitNameService(std::stop_token stop, NameContainer& container, const std::string& connStr,
                     const ShortNameTable& table);
// One unwatched refresh of every entry (the periodic refresh). Failures are logged per name and
// leave that name's previous list in place.
void InitListNameService(std::stop_token stop, NameContainer& container,
                         const std::string& connStr, const ShortNameTable& table);

// One instance of `shortName`, chosen uniformly at random. On failure the error is logged at
// ERROR level and both fields are empty.
Instance GetInstance(const NameContainer& container, const std::string& shortName);
// Every instance of `shortName` in listing order (copies).
NameBatchResult GetAllInstance(const NameContainer& container, const std::string& shortName);

}  // namespace agent::nameservice
