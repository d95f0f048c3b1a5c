// Command line of the agent binary.
//
// Options take one or two dashes; a string option's value follows as the next word or after "=";
// a flag may be written -v or -v=true/false. Parsing stops at the first word that is not an
// option (or after "--"); later words are ignored.
#pragma once

#include <string>
#include <vector>

namespace agent::main {

struct Options {
  std::string config;  // -c
  bool version = false;  // -v
  bool upload = false;   // -u
  std::string data;      // -d
  bool test = false;     // -test
};

enum class ParseStatus { Ok, Help, Error };

struct ParseResult {
  ParseStatus status = ParseStatus::Ok;
  Options options;
  std::string error;  // set for ParseStatus::Error
};

// Parses argv[1..]; `defaultConfig` is the default of -c.
ParseResult ParseOptions(const std::vector<std::string>& args, const std::string& defaultConfig);

// The usage summary: every option with its help text and default, then what the agent is, where
// its configuration is looked for and where its manual and documents are.
std::string Usage(const std::string& program, const std::string& defaultConfig);

// Directory part of a path: the cleaned path without its last element; "." for a bare name or ".".
std::string PathDir(const std::string& path);

// The default configuration path for a program started as `argv0` from directory `cwd`:
// dir(dir(argv0)) made absolute against cwd, plus "/etc/cfg.json"; "etc/cfg.json" when no
// absolute path can be formed (empty cwd).
std::string DefaultConfigPath(const std::string& argv0, const std::string& cwd);

}  // namespace agent::main
