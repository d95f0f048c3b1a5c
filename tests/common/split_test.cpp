// The shared line and part splitters.
#include "common/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent::common {
namespace {

using Parts = std::vector<std::string>;

// Copies the views into owned strings so they compare against Parts; the views point into the
// case's text.
Parts strings(const std::vector<std::string_view>& views) { return {views.begin(), views.end()}; }

TEST(ForEachLine, SplitsAtNewlinesWithAnOptionalLastTerminator) {
  // A final newline ends the last line rather than opening an empty one, so "\n" gives one empty
  // line and "" gives none; a "\r" stays in its line.
  const std::pair<const char*, Parts> cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\n\n", {"a\r", "b", ""}},
  };
  for (const auto& [text, want] : cases) {
    Parts lines;
    ForEachLine(text, [&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, want) << text;
  }
}

TEST(Split, KeepsEmptyPartsBetweenEverySeparator) {
  const std::pair<const char*, Parts> cases[] = {
      {"", {""}},
      {",", {"", ""}},
      {"a", {"a"}},
      {"a,,b", {"a", "", "b"}},
      {"zk1:2181,zk2:2182,", {"zk1:2181", "zk2:2182", ""}},
  };
  // n separators always give n + 1 parts, so "" gives one empty part and two spaces leave an empty
  // middle part.
  for (const auto& [text, want] : cases) EXPECT_EQ(strings(Split(text, ',')), want) << text;
  EXPECT_EQ(strings(Split("ListenAddress  10.0.0.5", ' ')),
            (Parts{"ListenAddress", "", "10.0.0.5"}));
}

TEST(SplitFields, DropsRunsOfAnyWhiteSpace) {
  // Space, tab, CR, LF, VT and FF all separate fields; leading and trailing runs produce no empty
  // fields.
  const std::pair<const char*, Parts> cases[] = {
      {"", {}},
      {" \t\r\n\v\f", {}},
      {"cpu  1 2", {"cpu", "1", "2"}},
      {"\tMemTotal:\t 100 kB \r", {"MemTotal:", "100", "kB"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(strings(SplitFields(text)), want) << text;
}

}  // namespace
}  // namespace agent::common
