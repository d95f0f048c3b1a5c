// The request target of an HTTP request line ("/api/cache?type=disk") split into its decoded
// path and query parameters.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace agent::http {

struct Target {
  std::string path;
  std::map<std::string, std::string> query;  // first value of each key
};

// Splits at the first "?" and drops a "#fragment". The path is percent-decoded; query pairs are
// separated by "&", split at their first "=", and decoded with "+" as a space. A pair whose key
// or value holds a malformed escape ("%zz", "%4") is skipped; a path with one is kept undecoded.
Target ParseTarget(std::string_view target);

// Percent-decodes `text` ("+" as a space when `plusIsSpace`); false on a malformed escape.
bool PercentDecode(std::string_view text, bool plusIsSpace, std::string& out);

}  // namespace agent::http
