/*
 * Table-driven unit checks of the command line: the default configuration path taken from argv[0]
 * and the working directory, option parsing in single- and double-dash forms with spaced or =
 * values, help and error statuses, the usage text, and the unanchored IP check.
 */
#include <gtest/gtest.h>

#include "main/address.h"
#include "main/options.h"

namespace agent::main {
namespace {

// Each expected path is etc/cfg.json in the directory above the program's directory, resolved
// against cwd: "./agent" and "agent" give etc inside cwd, "../bin/agent" from /opt/agent/x climbs
// to /opt/agent, "/agent" gives /etc, and an empty cwd keeps the result relative.
TEST(DefaultConfigPathTest, FollowsTheProgramPath) {
  struct Case {
    const char* argv0;
    const char* cwd;
    const char* want;
  } cases[] = {
      {"/opt/agent/bin/agent", "/", "/opt/agent/etc/cfg.json"},
      {"bin/agent", "/opt/agent", "/opt/agent/etc/cfg.json"},
      {"./agent", "/opt/agent/bin", "/opt/agent/bin/etc/cfg.json"},
      {"agent", "/opt/agent/bin", "/opt/agent/bin/etc/cfg.json"},
      {"../bin/agent", "/opt/agent/x", "/opt/agent/etc/cfg.json"},
      {"/agent", "/tmp", "/etc/cfg.json"},
      {"bin/agent", "", "etc/cfg.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultConfigPath(c.argv0, c.cwd), c.want) << c.argv0 << " from " << c.cwd;
  }
}

// Values follow a space or =, booleans are bare or =true/=false, parsing stops at the first
// non-option word or at --, and config falls back to the "def" passed in.
TEST(ParseOptionsTest, AcceptsBothDashFormsAndBothValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    bool version;
    bool upload;
    std::string data;
  } cases[] = {
      {{"-c", "a.json"}, "a.json", false, false, ""},
      {{"--c=b.json"}, "b.json", false, false, ""},
      {{"-c=c.json", "-v"}, "c.json", true, false, ""},
      {{"--v", "--u", "-d", "{\"x\":1}"}, "def", true, true, "{\"x\":1}"},
      {{"-u=false", "-v=true"}, "def", true, false, ""},
      {{"-v", "extra", "-u"}, "def", true, false, ""},  // words after the options are ignored
      {{"--", "-v"}, "def", false, false, ""},
      {{}, "def", false, false, ""},
  };
  // ASSERT on the status stops at the first case that fails to parse, printing its error text.
  for (const auto& c : cases) {
    ParseResult r = ParseOptions(c.args, "def");
    ASSERT_EQ(r.status, ParseStatus::Ok) << r.error;
    EXPECT_EQ(r.options.config, c.config);
    EXPECT_EQ(r.options.version, c.version);
    EXPECT_EQ(r.options.upload, c.upload);
    EXPECT_EQ(r.options.data, c.data);
  }
}

TEST(ParseOptionsTest, ReportsHelpAndErrors) {
  EXPECT_EQ(ParseOptions({"-h"}, "d").status, ParseStatus::Help);
  EXPECT_EQ(ParseOptions({"--help"}, "d").status, ParseStatus::Help);
  // An unknown flag, -c with no value, a non-boolean for -v, three dashes and an empty name are
  // each errors.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-x"}, {"-c"}, {"-v=maybe"}, {"---c", "x"}, {"-=x"}}) {
    EXPECT_EQ(ParseOptions(args, "d").status, ParseStatus::Error) << args[0];
  }
  // The single-dash word -test is a flag of its own and sets options.test; its status is not
  // checked here.
  ParseResult test = ParseOptions({"-test"}, "d");
  EXPECT_TRUE(test.options.test);
}

// The usage text must name each option with its help, show the default path it was given, and
// point to the example configuration and the manual.
TEST(ParseOptionsTest, UsageNamesEveryOptionWithHelpAndDefault) {
  std::string usage = Usage("agent", "/opt/agent/etc/cfg.json");
  for (const char* text : {"-c string", "configuration file, json format",
                           "(default \"/opt/agent/etc/cfg.json\")", "-v", "show version", "-u",
                           "upload data", "-d string", "post data", "-test",
                           "host monitoring agent", "/usr/share/doc/agent/cfg.example.json",
                           "man agent", "/usr/share/doc/agent/"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

// A match anywhere counts, so surrounding text is allowed, while an address with only three dotted
// parts fails.
TEST(IpConfiguredTest, PatternIsNotAnchored) {
  EXPECT_TRUE(IpConfigured("10.0.0.5"));
  EXPECT_TRUE(IpConfigured("x10.1.2.3y"));
  EXPECT_FALSE(IpConfigured(""));
  EXPECT_FALSE(IpConfigured("host.example"));
  EXPECT_FALSE(IpConfigured("10.0.0"));
}

}  // namespace
}  // namespace agent::main
