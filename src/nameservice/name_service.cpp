#include "nameservice/name_service.h"

#include "log/log.h"

namespace agent::nameservice {

void InitNameService(std::stop_token stop, NameContainer& container, const std::string& connStr,
                     const ShortNameTable& table) {
  for (const auto& [shortName, path] : table) {
    if (Error err = container.FetchZkName(stop, connStr, shortName, path)) {
      log::ERRORF("[update_names]fetch node name error: {}", err.text);
    }
  }
  log::DEBUG("[update_names]name container info:", container.String());
}

void InitListNameService(std::stop_token stop, NameContainer& container,
                         const std::string& connStr, const ShortNameTable& table) {
  for (const auto& [shortName, path] : table) {
    if (Error err = container.FetchZkListName(stop, connStr, shortName, path)) {
      log::ERRORF(
          "[nameservice][updateNames]fetch node name error: {}, zk server: {}, short name: {}",
          err.text, connStr, shortName);
    }
  }
  log::DEBUG("[nameservice][updateNames] name container info:", container.String());
}

Instance GetInstance(const NameContainer& container, const std::string& shortName) {
  NameResult got = container.GetName(shortName);
  if (got.err) {
    log::ERROR("[nameservice][GetInstance]", got.err.text);
    return {};
  }
  return {std::move(got.ip), got.port};
}

NameBatchResult GetAllInstance(const NameContainer& container, const std::string& shortName) {
  return container.GetNameBatch(shortName);
}

}  // namespace agent::nameservice
