// The mistakes a configuration file loads with: each said in one line, and the record the same as
// without the warnings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/key_suggestion.h"
#include "config/load_warnings.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::config {
namespace {

using ::testing::ElementsAreArray;

// Each case lists the warnings in their expected order; clean is null where the warnings concern
// values, not stray keys, so there is nothing to strip.
TEST(LoadWarnings, EachMistakeGivesOneLineAndTheRecordIsTheOneWithoutIt) {
  struct Case {
    const char* file;
    std::vector<std::string> lines;
    // The same configuration without the unknown keys: it must decode to the same record.
    const char* clean;
  };
  // Unknown keys are named by their dotted path under the known section name ("collector" although
  // the file says "Collector"), with the nearest known key or the same key's proper section
  // suggested; out-of-range numbers fall back to stated defaults, and a bad regex is named by its
  // list index.
  const Case cases[] = {
      {R"({"zk":"z:1","tranfser":{"enabled":true}})",
       {R"(unknown key "tranfser" is ignored, did you mean "transfer"?)"},
       R"({"zk":"z:1"})"},
      {R"({"interval":{"cpus":5,"mem":30}})",
       {R"(unknown key "interval.cpus" is ignored, did you mean "interval.cpu"?)"},
       R"({"interval":{"mem":30}})"},
      {R"({"Collector":{"diskstats":{"deviceName":{"whitlist":["^sd"],"blacklist":[]}}}})",
       {R"(unknown key "collector.diskstats.deviceName.whitlist" is ignored, did you mean )"
        R"("collector.diskstats.deviceName.whitelist"?)"},
       R"({"Collector":{"diskstats":{"deviceName":{"blacklist":[]}}}})"},
      // Known in another section only: where it belongs.
      {R"({"listen_port":1988,"http":{}})",
       {R"(unknown key "listen_port" is ignored, did you mean "http.listen_port"?)"},
       R"({"http":{}})"},
      // Nothing close: no suggestion. Inside an unknown section only the section is named.
      {R"({"colour":"red","extra":{"a":1,"b":2}})",
       {R"(unknown key "colour" is ignored)", R"(unknown key "extra" is ignored)"},
       "{}"},
      {R"({"log":{"loglevel":"DEBG"}})",
       {R"(log.loglevel "DEBG" is not a level (DEBUG, INFO, WARN, ERROR, or the same in lower )"
        R"(case): INFO is used)"},
       nullptr},
      {R"({"interval":{"cpu":0,"net":-5,"mem":1}})",
       {"interval.cpu 0 is replaced by the default (below 1: 60)",
        "interval.net -5 is replaced by the default (below 1: 60)"},
       nullptr},
      {R"({"log":{"logretention":60},"package":{"queuelen":-1}})",
       {"log.logretention 60 is replaced by the default (below 3600: 3600)",
        "package.queuelen -1 is replaced by the default (negative: 10000)"},
       nullptr},
      {R"({"collector":{"filesys":{"mountPoint":{"blacklist":["^/snap/","^sd[a-z"]}}}})",
       {R"(collector.filesys.mountPoint.blacklist[1] "^sd[a-z" is not a valid regular )"
        R"(expression (missing ]: [a-z): it never matches)"},
       nullptr},
      // What is not a mistake: absent and null keys, level texts in either case, zero queue.
      {R"({"interval":{"cpu":null},"log":{"loglevel":"warn"},"package":{"queuelen":0},
          "resend":null,"collector":{"diskstats":{"deviceName":{"whitelist":null}}}})",
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // ReadConfig takes the file's text, not a path, and succeeds despite warnings; the warnings
    // travel in ReadResult.
    const common::Result<ReadResult> read = ReadConfig(c.file);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_THAT(read->warnings, ElementsAreArray(c.lines));
    if (c.clean != nullptr) {
      const common::Result<GlobalConfig> clean = ParseConfig(c.clean);
      ASSERT_TRUE(clean.ok());
      // The records are compared through their JSON form.
      EXPECT_EQ(ToJson(read->record), ToJson(*clean));
    }
  }
}

TEST(LoadWarnings, AFloodOfStrayKeysIsCutShortAndLongKeysAreQuotedInPart) {
  std::string file = "{";
  // That makes kMaxLoadWarnings + 10 stray keys plus one long key, which is kMaxLoadWarnings + 11
  // mistakes in all.
  for (size_t i = 0; i < kMaxLoadWarnings + 10; ++i) file += "\"stray" + std::to_string(i) + "\":1,";
  file += "\"" + std::string(100000, 'k') + "\":1}";
  const common::Result<ReadResult> read = ReadConfig(file);
  ASSERT_TRUE(read.ok()) << read.message();
  ASSERT_EQ(read->warnings.size(), kMaxLoadWarnings + 1);
  EXPECT_EQ(read->warnings.front(), R"(unknown key "stray0" is ignored)");
  // The 11 hidden mistakes are the last ten stray keys and the long key.
  EXPECT_EQ(read->warnings.back(), "11 more mistakes of these kinds are not shown");

  const common::Result<ReadResult> longKey =
      ReadConfig("{\"" + std::string(100000, 'k') + "\":1}");
  ASSERT_TRUE(longKey.ok());
  ASSERT_EQ(longKey->warnings.size(), 1u);
  // A 100000-byte key is quoted only in part, and its full length is stated, keeping the line
  // under 400 bytes.
  EXPECT_LT(longKey->warnings[0].size(), 400u);
  EXPECT_NE(longKey->warnings[0].find("(100000 bytes)"), std::string::npos);
}

TEST(LoadWarnings, TheExampleConfigurationHasNone) {
  // The shipped example configuration, read from the source tree, must load without a warning.
  const common::Result<ReadResult> read =
      ReadConfig(testlib::ReadFile(AGENT_SOURCE_DIR "/packaging/cfg.example.json"));
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_THAT(read->warnings, ::testing::IsEmpty());
}

TEST(KeySuggestion, CloseKeysByEditDistance) {
  // An adjacent swap counts as one edit and letter case is ignored; otherwise these two pairs
  // would give 2 and 4.
  EXPECT_EQ(EditDistance("tranfser", "transfer"), 1u);  // two neighbours swapped
  EXPECT_EQ(EditDistance("CPUS", "cpu"), 1u);
  EXPECT_EQ(EditDistance("", "abc"), 3u);
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
  const std::vector<std::string_view> keys = {"cpu", "net", "mem", "load", "diskio", "agent"};
  EXPECT_EQ(ClosestKey("cpus", keys), "cpu");
  EXPECT_EQ(ClosestKey("dsikio", keys), "diskio");
  // Three edits is too far for a suggestion.
  EXPECT_EQ(ClosestKey("diskoi_x", keys), std::nullopt);  // three edits
  // A distance of 2 is also rejected for the two-letter key.
  EXPECT_EQ(ClosestKey("ip", std::vector<std::string_view>{"zk"}), std::nullopt);
}

// A reload with the logger running: each warning once on the console and once in the log.
TEST(LoadWarnings, ALoadSaysEachWarningOnceOnTheConsoleAndInTheLog) {
  // Mark and Since select the logger output written after a point.
  testlib::LogCapture& log = testlib::LogCapture::Get();
  testlib::TempDir dir;
  const std::string file = dir / "cfg.json";
  testlib::WriteFile(file, R"({"interval":{"cpus":5},"log":{"loglevel":"DEBG"}})");
  const size_t mark = log.Mark();
  ::testing::internal::CaptureStderr();
  LoadConfig(file, false);
  const std::string console = ::testing::internal::GetCapturedStderr();
  const std::string logged = log.Since(mark);
  // Each line is prefixed with "[config][LoadConfig] <path>: ".
  for (const std::string& line :
       {"[config][LoadConfig] " + file + R"(: unknown key "interval.cpus" is ignored)",
        "[config][LoadConfig] " + file + R"(: log.loglevel "DEBG" is not a level)"}) {
    const std::string shown = "[WARN]" + line;
    // find equal to rfind means the line appears at most once; the following check makes sure it
    // appears at all.
    EXPECT_EQ(console.find(shown), console.rfind(shown)) << console;
    EXPECT_NE(console.find(shown), std::string::npos) << console;
    EXPECT_EQ(logged.find(shown), logged.rfind(shown)) << logged;
    EXPECT_NE(logged.find(shown), std::string::npos) << logged;
  }
  // The file's text is kept in the record, even though the warning says INFO is used.
  EXPECT_EQ(Get()->log.loglevel, "DEBG");  // loaded as before
  LogHeldLoadWarnings();  // nothing was held: the logger was running
  // The log is unchanged, so the warnings were not written a second time.
  EXPECT_EQ(log.Since(mark), logged);
}

}  // namespace
}  // namespace agent::config
