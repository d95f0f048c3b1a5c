// LoadConfig: reads, decodes and publishes the configuration file; every failure ends the process
// with status 1 after one console line.
#include <sys/stat.h>

#include <utility>

#include "common/install_paths.h"
#include "config/config.h"
#include "config/read_file.h"
#include "config/store_internal.h"
#include "log/log.h"

namespace agent::config {

void LoadConfig(const std::string& path, bool print) {
  if (path.empty()) {
    log::Fatalln("[ERROR][config][LoadConfig] use -c to specify configuration file");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    log::Println("[ERROR][config][LoadConfig] config file:", path,
                 "is not existent. maybe you need `mv cfg.example.json cfg.json`");
    log::Println("[INFO][config][LoadConfig] an example configuration is", kExampleConfig,
                 "(packaging/cfg.example.json in the source tree)");
    log::ExitAfterFatal();
  }
  setConfigFile(path);

  common::Result<std::string> text = readWholeFile(path);
  if (!text.ok()) {
    log::Fatalln("[ERROR][config][LoadConfig] read config file:", path, "fail:", text.message());
  }
  common::Result<GlobalConfig> record = ParseConfig(*text);
  if (!record.ok()) {
    log::Fatalln("[ERROR][config][LoadConfig] parse config file:", path, "fail:", record.message());
  }
  Set(std::move(record).value());
  if (print) {
    log::Println("[INFO][config][LoadConfig] read config file:", path, "success");
  }
}

}  // namespace agent::config
