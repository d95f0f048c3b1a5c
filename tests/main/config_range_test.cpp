// The agent binary refuses, at load, sizes and durations that would crash or stall it.
#include <gtest/gtest.h>

#include <string>

#include "testlib/agent_binary.h"
#include "testlib/process.h"

namespace agent {
namespace {

using testlib::kAgent;

// Each case writes one out-of-range file, runs the binary with -test, and expects exit status 1,
// the LoadConfig fatal line, and nothing at all on stdout.
TEST(ConfigRangeBinaryTest, OutOfRangeValuesEndTheAgentAtLoadNamingKeyValueAndRange) {
  struct Case {
    const char* file;     // the configuration file
    const char* message;  // what the fatal line says after "fail: "
  };
  // Several values are 9223372036854775807, the largest signed 64-bit integer, so the bound must
  // hold at the very edge of int64. Sizes report a closed range [0, 100000], while durations
  // report only an upper bound.
  const Case cases[] = {
      {R"({"package":{"size":1000000000000}})",
       "package.size 1000000000000 out of range [0, 100000]"},
      {R"({"package":{"size":9223372036854775807}})",
       "package.size 9223372036854775807 out of range [0, 100000]"},
      {R"({"package":{"frequency":9223372036854775807}})",
       "package.frequency 9223372036854775807 out of range (at most 86400)"},
      {R"({"interval":{"cpu":100000000000}})",
       "interval.cpu 100000000000 out of range (at most 86400)"},
      {R"({"transfer":{"timeout":9223372036854775807}})",
       "transfer.timeout 9223372036854775807 out of range (at most 3600)"},
  };
  for (const auto& [file, message] : cases) {
    // Each case gets a fresh directory, which is also the working directory, so no file from an
    // earlier case can be read.
    testlib::TempDir dir;
    const std::string path = dir / "bad.json";
    testlib::WriteFile(path, file);
    const auto r = testlib::Run({kAgent, "-c", path, "-test"}, dir.path());
    EXPECT_EQ(r.status, 1) << file;
    // The match includes the full path and the trailing newline, so the message must end exactly
    // after the range.
    EXPECT_NE(r.err.find("[ERROR][config][LoadConfig] parse config file: " + path + " fail: " +
                         message + "\n"),
              std::string::npos)
        << file << "\n" << r.err;
    EXPECT_EQ(r.out, "") << file << ": nothing was collected";
  }
}

}  // namespace
}  // namespace agent
