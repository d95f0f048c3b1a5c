/*
 * Wraps common::ReadWholeFile in a Result holding the file text or the system's error text.
 */
#include "config/read_file.h"

#include <utility>

#include "common/file.h"

namespace agent::config {

common::Result<std::string> readWholeFile(const std::string& path) {
  common::FileRead read = common::ReadWholeFile(path);
  if (!read.ok()) return common::Failure(read.SystemText());
  return std::move(read.text);
}

}  // namespace agent::config
