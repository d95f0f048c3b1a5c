/*
 * Checks whether a string holds a dotted four-number run, using one RE2 pattern compiled on first
 * use.
 */
#include "main/address.h"

#include <re2/re2.h>

namespace agent::main {

bool IpConfigured(const std::string& ip) {
  static const RE2 pattern("[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}");
  return RE2::PartialMatch(ip, pattern);
}

}  // namespace agent::main
