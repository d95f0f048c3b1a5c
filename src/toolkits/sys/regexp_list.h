// Lists of RE2 patterns used to select mounts and disks by name.
//
// A pattern matches when it finds a match anywhere in the text (unanchored; a pattern may anchor
// itself with ^ and $). A pattern that does not compile is treated as never matching: it is
// reported once per process at ERROR level ("[sys][CheckRegexpList] ...") and otherwise ignored,
// so a typo in the configuration never stops the agent.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace agent::sys {

// A list of patterns compiled once (for example once per collection run). Immutable after
// construction, so one instance may be shared by threads.
class PatternList {
 public:
  PatternList() = default;
  explicit PatternList(const std::vector<std::string>& patterns);

  // True when at least one valid pattern matches somewhere in `text`.
  bool AnyMatch(std::string_view text) const;

 private:
  std::vector<std::unique_ptr<const RE2>> compiled_;
};

// With `flag` true: true when at least one pattern matches `text`. With `flag` false: false when
// at least one pattern matches, true when none does. An empty list therefore gives false with the
// flag true and true with the flag false.
bool CheckRegexpList(std::string_view text, const PatternList& patterns, bool flag);

// Same rule, compiling `patterns` for this one test.
bool CheckRegexpList(std::string_view text, const std::vector<std::string>& patterns, bool flag);

}  // namespace agent::sys
