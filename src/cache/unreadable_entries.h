// UnreadableEntries: the spool entries the refill cannot read (not regular files, files that
// cannot be opened or keep failing to read), remembered so that each is reported once and not
// on every pass. A mark lasts while the entry exists: the listing of a directory forgets the marks
// of entries that have gone. Keyed by path (directory "/" name). Thread-safe: one mutex guards
// the set, held only for the lookup.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace agent::cache {

class UnreadableEntries {
 public:
  // Marks `path`; true when it was not marked yet (the caller reports it then).
  bool Mark(const std::string& path);
  bool Marked(const std::string& path) const;

  // Forgets the marks of the entries of `dir` whose names are not in `names`.
  void KeepOnly(const std::string& dir, const std::vector<std::string>& names);

  size_t Size() const;

 private:
  mutable std::mutex mu_;  // guards paths_
  std::set<std::string> paths_;
};

}  // namespace agent::cache
