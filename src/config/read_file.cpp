#include "config/read_file.h"

#include <utility>

#include "common/file.h"

namespace agent::config {

bool readWholeFile(const std::string& path, std::string& text, std::string& error) {
  common::FileRead read = common::ReadWholeFile(path);
  if (!read.ok()) {
    error = read.SystemText();
    return false;
  }
  text = std::move(read.text);
  return true;
}

}  // namespace agent::config
