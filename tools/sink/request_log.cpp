/*
 * Appends one JSON line per answered call to standard output or to a file. The mutex serialises
 * writes so lines from concurrent calls never interleave.
 */
#include "request_log.h"

namespace sink {

bool RequestLog::Open(const std::string& path) {
  if (path.empty()) return true;
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return false;
  std::lock_guard lock(mu_);
  out_ = file;
  return true;
}

void RequestLog::Write(const Json& line) {
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  std::lock_guard lock(mu_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

}  // namespace sink
