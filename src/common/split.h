// Splitting text into lines and lines into parts, shared by every module that reads line-based
// text (kernel pseudo-files, the mount table, the SSH daemon configuration, tool output, server
// lists).
#pragma once

#include <string_view>
#include <vector>

namespace agent::common {

// Calls fn(line) for each line of `text`, split at '\n' and without it; the last line may lack
// it. "" gives no line, "a\n" one, "a\n\nb" three (the middle one empty).
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    fn(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The parts of `text` between every two `separator` characters, empty parts kept: "" gives one
// empty part, "a,,b" three. The views point into `text`.
std::vector<std::string_view> Split(std::string_view text, char separator);

// White space as SplitFields sees it: space, tab, CR, LF, VT, FF.
bool IsSpace(char c);

// Words of `line` split at runs of white space; no empty words. The views point into `line`.
std::vector<std::string_view> SplitFields(std::string_view line);

}  // namespace agent::common
