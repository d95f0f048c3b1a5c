#include "cache/unreadable_entries.h"

#include <algorithm>

namespace agent::cache {

bool UnreadableEntries::Mark(const std::string& path) {
  std::lock_guard lock(mu_);
  return paths_.insert(path).second;
}

bool UnreadableEntries::Marked(const std::string& path) const {
  std::lock_guard lock(mu_);
  return paths_.count(path) != 0;
}

void UnreadableEntries::KeepOnly(const std::string& dir, const std::vector<std::string>& names) {
  const std::string prefix = dir + "/";
  std::lock_guard lock(mu_);
  // The marks under `dir` form one run of the ordered set, starting at the prefix; those of a
  // directory below `dir` (a name with a "/") belong to another listing.
  for (auto it = paths_.lower_bound(prefix); it != paths_.end() && it->starts_with(prefix);) {
    const std::string name = it->substr(prefix.size());
    const bool keep = name.find('/') != std::string::npos ||
                      std::find(names.begin(), names.end(), name) != names.end();
    it = keep ? std::next(it) : paths_.erase(it);
  }
}

size_t UnreadableEntries::Size() const {
  std::lock_guard lock(mu_);
  return paths_.size();
}

}  // namespace agent::cache
