/*
 * Loads every entry of a short-name table into a container, either watched or unwatched, and wraps
 * lookups. A failure to load one name is logged without stopping the others. Failed single lookups
 * become logged empty instances.
 */
#include "nameservice/name_service.h"

#include "log/log.h"

namespace agent::nameservice {

void InitNameService(std::stop_token stop, NameContainer& container, const std::string& connStr,
                     const ShortNameTable& table) {
  // Names load in map order, sorted by short name. Since a watched fetch may wait indefinitely for
  // a session, later names wait behind earlier ones.
  for (const auto& [shortName, path] : table) {
    if (common::Status fetched = container.FetchZkName(stop, connStr, shortName, path);
        !fetched.ok()) {
      log::ERRORF("[update_names]fetch node name error: {}", fetched.message());
    }
  }
  log::DEBUG("[update_names]name container info:", container.String());
}

void InitListNameService(std::stop_token stop, NameContainer& container,
                         const std::string& connStr, const ShortNameTable& table) {
  for (const auto& [shortName, path] : table) {
    if (common::Status fetched = container.FetchZkListName(stop, connStr, shortName, path);
        !fetched.ok()) {
      log::ERRORF(
          "[nameservice][updateNames]fetch node name error: {}, zk server: {}, short name: {}",
          fetched.message(), connStr, shortName);
    }
  }
  log::DEBUG("[nameservice][updateNames] name container info:", container.String());
}

Instance GetInstance(const NameContainer& container, const std::string& shortName) {
  common::Result<Instance> got = container.GetName(shortName);
  if (!got.ok()) {
    log::ERROR("[nameservice][GetInstance]", got.message());
    // This returns an Instance with an empty ip and port 0.
    return {};
  }
  return std::move(got).value();
}

NameBatchResult GetAllInstance(const NameContainer& container, const std::string& shortName) {
  // Failures are returned here without being logged.
  return container.GetNameBatch(shortName);
}

}  // namespace agent::nameservice
