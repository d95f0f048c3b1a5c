/*
 * Checks the text helpers behind open-file limits. FirstLineWords splits only the first line of a
 * text such as file-nr into words. SystemHardNofileWords returns the words of the first "* hard
 * nofile N" line of limits.conf, or nothing. FixtureText loads a file from a fixture tree.
 */
#include "toolkits/sys/open_files.h"

#include <gtest/gtest.h>

#include "fixture_root.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

using Words = std::vector<std::string>;

// On a failed read it records a test failure but still returns "", so the caller's own check runs
// on empty text.
std::string FixtureText(const std::string& tree, const std::string& path) {
  const common::Result<std::string> text = ReadWholeFile(UnderRoot(HostFixture(tree), path));
  EXPECT_TRUE(text.ok()) << text.message();
  return text.ok() ? *text : "";
}

TEST(FirstLineWords, FileNrAndFileMax) {
  std::optional<Words> nr = FirstLineWords(FixtureText("debian12_2cpu", "/proc/sys/fs/file-nr"));
  ASSERT_TRUE(nr);
  ASSERT_EQ(nr->size(), 3u);  // "645\t0\t2465850"
  EXPECT_EQ((*nr)[2], "2465850");
  EXPECT_EQ(FirstLineWords("2465850\n"), Words{"2465850"});
  EXPECT_EQ(FirstLineWords("1 2\n3 4\n"), (Words{"1", "2"}));
  // An empty first line gives an empty word list, while empty text gives no list at all.
  EXPECT_EQ(FirstLineWords("\n5\n"), Words{});
  EXPECT_EQ(FirstLineWords(""), std::nullopt);
}

TEST(SystemHardNofileWords, LimitsVariants) {
  // Every line commented (the captured host), only soft / per-user lines: no limit line.
  EXPECT_EQ(SystemHardNofileWords(FixtureText("debian12_2cpu", "/etc/security/limits.conf")),
            std::nullopt);
  EXPECT_EQ(SystemHardNofileWords(FixtureText("limits_soft_only", "/etc/security/limits.conf")),
            std::nullopt);
  // The first exact four-word "* hard nofile N" line wins.
  EXPECT_EQ(SystemHardNofileWords(FixtureText("limits_hard", "/etc/security/limits.conf")),
            (Words{"*", "hard", "nofile", "100000"}));
  // The last word is not checked to be a number; tabs separate words like spaces.
  EXPECT_EQ(SystemHardNofileWords("*\thard\tnofile\tlots\n"),
            (Words{"*", "hard", "nofile", "lots"}));
  EXPECT_EQ(SystemHardNofileWords(""), std::nullopt);
}

}  // namespace
}  // namespace agent::sys
