// The agent binary given hostile configuration files: it stops with the parse line, bounded, and
// never crashes.
#include <gtest/gtest.h>

#include <string>

#include "testlib/agent_binary.h"
#include "testlib/process.h"

namespace agent {
namespace {

using testlib::kAgent;

TEST(AgentHostileInputTest, MalformedConfigurationEndsWithABoundedParseLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // expected after "fail: "
  };
  const std::string deep(100000, '[');
  // The prefix {"ip": " is 8 characters and is followed by 1048576 's' characters, so the input
  // ends at column 1048584 and the error is reported one past it, at 1048585.
  const std::string longSecret(1 << 20, 's');
  const Case cases[] = {
      {"nested 100000 levels inside a key", R"({"ip": "10.0.0.5", "zk": )" + deep,
       "parse error at line 1, column 89: nesting deeper than 64 levels"},
      {"a 1 MiB string without its closing quote", R"({"ip": ")" + longSecret,
       "parse error at line 1, column 1048585: syntax error while parsing value - invalid "
       "string: missing closing quote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testlib::TempDir dir;
    const std::string path = dir / "cfg.json";
    testlib::WriteFile(path, c.text);
    const auto r = testlib::Run({kAgent, "-c", path, "-test"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string line = "[ERROR][config][LoadConfig] parse config file: " + path + " fail: ";
    const size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err.substr(0, 1000);
    // Everything after the prefix must equal the error plus a newline. The line therefore ends
    // stderr, and it does not echo the megabyte of input.
    EXPECT_EQ(r.err.substr(at + line.size()), c.error + "\n");
  }
}

}  // namespace
}  // namespace agent
