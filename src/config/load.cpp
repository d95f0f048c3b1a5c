// LoadConfig: reads, decodes and publishes the configuration file; every failure ends the process
// with status 1 after one console line, every mistake it loads with is said in a WARN line.
#include <sys/stat.h>

#include <mutex>
#include <utility>
#include <vector>

#include "common/install_paths.h"
#include "config/config.h"
#include "config/load_warnings.h"
#include "config/read_file.h"
#include "config/store_internal.h"
#include "log/level.h"
#include "log/log.h"

namespace agent::config {
namespace {

// The log adds the level tag itself; the console line carries it in its text.
constexpr const char* kLogTag = "[config][LoadConfig]";

// Warning lines of a load that ran before the logger was started.
struct Held {
  std::mutex mu;
  std::vector<std::string> lines;
};
Held& held() {
  static auto* h = new Held;
  return *h;
}

// One line per warning on the console, and in the rotating log now or once it starts.
void sayWarnings(const std::string& path, const std::vector<std::string>& warnings) {
  std::vector<std::string> lines;
  for (const std::string& warning : warnings) {
    lines.push_back(fmt::format("{} {}: {}", kLogTag, path, warning));
    log::Println("[WARN]" + lines.back());
  }
  if (log::Running()) {
    for (const std::string& line : lines) log::WARN(line);
    return;
  }
  std::lock_guard lock(held().mu);
  held().lines = std::move(lines);
}

}  // namespace

void LogHeldLoadWarnings() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(held().mu);
    lines.swap(held().lines);
  }
  for (const std::string& line : lines) log::WARN(line);
}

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
  common::Result<ReadResult> read = ReadConfig(*text);
  if (!read.ok()) {
    log::Fatalln("[ERROR][config][LoadConfig] parse config file:", path, "fail:", read.message());
  }
  sayWarnings(path, read->warnings);
  Set(std::move(read->record));
  if (print) {
    log::Println("[INFO][config][LoadConfig] read config file:", path, "success");
  }
}

}  // namespace agent::config
