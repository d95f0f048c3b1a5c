#include "nameservice/name_service.h"

#include "log/log.h"

namespace agent::nameservice {

NameContainer& DefaultContainer() {
  static NameContainer* nameContainer = new NameContainer();  // lives as long as the process
  return *nameContainer;
}

void InitNameService(std::stop_token stop, const std::string& connStr,
                     const ShortNameTable& table) {
  NameContainer& container = DefaultContainer();
  for (const auto& [shortName, path] : table) {
    if (common::Status fetched = container.FetchZkName(stop, connStr, shortName, path);
        !fetched.ok()) {
      log::ERRORF("[update_names]fetch node name error: %s", fetched.message());
    }
  }
  log::DEBUG("[update_names]name container info:", container.String());
}

void InitListNameService(std::stop_token stop, const std::string& connStr,
                         const ShortNameTable& table) {
  NameContainer& container = DefaultContainer();
  for (const auto& [shortName, path] : table) {
    if (common::Status fetched = container.FetchZkListName(stop, connStr, shortName, path);
        !fetched.ok()) {
      log::ERRORF(
          "[nameservice][updateNames]fetch node name error: %s, zk server: %s, short name: %s",
          fetched.message(), connStr, shortName);
    }
  }
  log::DEBUG("[nameservice][updateNames] name container info:", container.String());
}

Instance GetInstance(const std::string& shortName) {
  common::Result<Instance> got = DefaultContainer().GetName(shortName);
  if (!got.ok()) {
    log::ERROR("[nameservice][GetInstance]", got.message());
    return {};
  }
  return std::move(got).value();
}

NameBatchResult GetAllInstance(const std::string& shortName) {
  return DefaultContainer().GetNameBatch(shortName);
}

void ResetForTest() {
  NameContainer& container = DefaultContainer();
  container.StopWatchers();
  container.Lock();
  container.MapNNC.clear();
  container.MapNameValues.clear();
  container.Unlock();
}

}  // namespace agent::nameservice
