// The agent binary says each mistake of its configuration once, on standard error and in the
// log, at start and at -test, and starts as before.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "testlib/agent_binary.h"
#include "testlib/process.h"
#include "testlib/zk_server.h"

namespace agent {
namespace {

using testlib::kAgent;

// Collection off (transfer.enabled false), a misspelt section, a misspelt key, an unknown level,
// an interval of 0 and a pattern that does not compile.
std::string mistakes(const std::string& zk) {
  // The zk address is spliced between two raw strings so the rest stays literal JSON; with
  // "transfer" misspelt, transfer keeps its default, which the -test check expects to be off.
  return R"({
  "ip": "10.0.0.5", "zk": ")" + zk + R"(",
  "tranfser": {"enabled": true},
  "interval": {"cpus": 5, "mem": 0},
  "log": {"logdir": "log", "loglevel": "DEBG"},
  "http": {"enabled": false},
  "collector": {"diskstats": {"deviceName": {"whitelist": ["^sd[a-z"]}}},
  "resend": {"enabled": false, "datadir": "spool", "datadirgray": "spoolgray"}
})";
}

// Each entry is the text after "<path>: "; a 0 interval is replaced rather than rejected, and a
// misspelt key gets a suggestion from the nearest known key.
const std::vector<std::string> kWarnings = {
    R"(unknown key "tranfser" is ignored, did you mean "transfer"?)",
    R"(unknown key "interval.cpus" is ignored, did you mean "interval.cpu"?)",
    "interval.mem 0 is replaced by the default (below 1: 60)",
    R"(log.loglevel "DEBG" is not a level)",
    R"(collector.diskstats.deviceName.whitelist[0] "^sd[a-z" is not a valid regular expression)",
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Restarting at at + 1 rather than after the whole match means overlapping occurrences are each
  // counted.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string logText(const testlib::TempDir& dir) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "log")) {
    // Only files whose names start with kelvane_ are read; a missing log directory makes
    // directory_iterator throw.
    if (entry.path().filename().string().starts_with("kelvane_")) {
      text += testlib::ReadFile(entry.path().string());
    }
  }
  return text;
}

void expectEachOnce(const std::string& console, const std::string& log, const std::string& path) {
  for (const std::string& warning : kWarnings) {
    // Matching the tag, the configuration path and the warning together means a warning about
    // another file, or with another tag, is not counted.
    const std::string line = "[config][LoadConfig] " + path + ": " + warning;
    // Exactly one: zero means the warning was lost, two means it was repeated.
    EXPECT_EQ(count(console, "[WARN]" + line), 1u) << warning << "\n" << console;
    EXPECT_EQ(count(log, "[WARN]" + line), 1u) << warning << "\n" << log;
  }
}

TEST(LoadWarningsBinaryTest, TestModeSaysEachMistakeOnceAndThatCollectionIsOff) {
  testlib::TempDir dir;
  const std::string path = dir / "cfg.json";
  testlib::WriteFile(path, mistakes("127.0.0.1:1"));
  // Status 0 despite every mistake: none of them stops the agent.
  const testlib::RunResult r = testlib::Run({kAgent, "-c", path, "-test"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Collected values still appear on standard output as JSON with sys.host. metric names.
  EXPECT_NE(r.out.find("\"Metric\":\"sys.host."), std::string::npos) << "values as before";
  expectEachOnce(r.err, logText(dir), path);
  // This warning is checked apart from kWarnings, and on standard error only.
  EXPECT_EQ(count(r.err, "transfer.enabled is false: the agent started with this configuration "
                         "would collect and send nothing"),
            1u)
      << r.err;
}

TEST(LoadWarningsBinaryTest, TheAgentStartsAsBeforeAfterSayingEachMistakeOnce) {
  testlib::ZkServer zk;
  ASSERT_TRUE(zk.Start());
  testlib::TempDir dir;
  const std::string path = dir / "cfg.json";
  testlib::WriteFile(path, mistakes(zk.ConnString()));
  // Output goes to files in the temporary directory so it can be polled while the agent runs and
  // read after it ends.
  testlib::ChildProcess agent({kAgent, "-c", path}, dir.path(), dir / "out", dir / "err");
  // The start line shows that loading is complete, so every warning has been written before the
  // stop.
  ASSERT_TRUE(testlib::WaitFor(
      [&] { return testlib::ReadFile(dir / "out").find("start agent success") != std::string::npos; },
      std::chrono::seconds(30)))
      << testlib::ReadFile(dir / "err");
  // SIGTERM is a normal stop; exit status 0 shows the misconfigured agent shut down as usual.
  agent.Signal(SIGTERM);
  const auto status = agent.Wait(std::chrono::seconds(15));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // Both files are read after exit, so they are complete.
  expectEachOnce(testlib::ReadFile(dir / "err"), logText(dir), path);
}

}  // namespace
}  // namespace agent
