/*
 * Compiles the configured whitelist and blacklist into matchable pattern lists; an absent list
 * becomes an empty one.
 */
#include "funcs/pattern_lists.h"

#include <string>
#include <vector>

namespace agent::funcs {

sys::WhiteBlackPatterns CompilePatterns(const config::WhiteBlackList& lists) {
  return {sys::PatternList(lists.whitelist.value_or(std::vector<std::string>{})),
          sys::PatternList(lists.blacklist.value_or(std::vector<std::string>{}))};
}

}  // namespace agent::funcs
