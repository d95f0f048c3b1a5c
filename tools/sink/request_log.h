// The sink's record of what it received: one JSON line per request, written and flushed as the
// call is answered, so a reader of the file sees every answered call.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <string>

namespace sink {

using Json = nlohmann::ordered_json;

// Shown in place of a non-empty token (the sink never writes a token in clear).
inline constexpr const char* kMaskedToken = "******";

class RequestLog {
 public:
  // `path` empty: standard output. Returns false from Open when the file cannot be opened.
  bool Open(const std::string& path);

  // With `withValues` false a transfer line carries the number of values only ("count"), not
  // the values (benchmarks).
  void SetWithValues(bool withValues) { withValues_ = withValues; }
  bool WithValues() const { return withValues_; }

  // Writes `line` as one compact JSON line (invalid UTF-8 replaced) and flushes. Thread-safe.
  void Write(const Json& line);

 private:
  std::mutex mu_;  // guards out_ and the writes
  std::FILE* out_ = stdout;
  bool withValues_ = true;
};

}  // namespace sink
