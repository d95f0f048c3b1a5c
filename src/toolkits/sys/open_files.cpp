/*
 * Picks words out of the open-file limit texts. The words are copied into owned strings so that
 * they outlive the input text.
 */
#include "toolkits/sys/open_files.h"

#include "common/split.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {

namespace {

std::vector<std::string> ToStrings(const std::vector<std::string_view>& words) {
  return {words.begin(), words.end()};
}

}  // namespace

std::optional<std::vector<std::string>> FirstLineWords(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // With no newline, the whole text is the first line.
  return ToStrings(common::SplitFields(text.substr(0, text.find('\n'))));
}

std::optional<std::vector<std::string>> SystemHardNofileWords(std::string_view text) {
  std::optional<std::vector<std::string>> found;
  common::ForEachLine(text, [&found](std::string_view line) {
    // Only the first matching line counts; later lines are still visited but ignored.
    if (found) return;
    std::vector<std::string_view> words = common::SplitFields(line);
    if (words.size() == 4 && words[0] == "*" && words[1] == "hard" && words[2] == "nofile") {
      found = ToStrings(words);
    }
  });
  return found;
}

}  // namespace agent::sys
