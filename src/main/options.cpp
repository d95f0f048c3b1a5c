/*
 * Parses the agent's command line into Options against one table of option specs, builds the usage
 * text from that same table, and derives the default configuration path from argv[0] and the
 * working directory. ParseOptions walks the words once. It splits "name=value", looks the name up
 * and stores the value, stopping at the first non-option word or "--" and returning at once on a
 * help request or the first error. PathDir and DefaultConfigPath rest on CleanPath, which works on
 * the text alone and never touches the filesystem.
 */
#include "main/options.h"

#include <fmt/format.h>

#include "common/install_paths.h"

#include <functional>
#include <optional>

namespace agent::main {
namespace {

enum class Kind { String, Flag };

struct OptionSpec {
  const char* name;
  Kind kind;
  const char* help;
};

// Both FindSpec and Usage read this table, and its order is the order of the usage lines. A new
// option also needs a branch in Assign, or it is accepted and then dropped.
constexpr OptionSpec kSpecs[] = {
    {"c", Kind::String, "configuration file, json format"},
    {"d", Kind::String, "post data"},
    {"test", Kind::Flag, "collect once, print every value as a JSON line and exit (sends nothing)"},
    {"u", Kind::Flag, "upload data"},
    {"v", Kind::Flag, "show version"},
};

const OptionSpec* FindSpec(const std::string& name) {
  for (const auto& spec : kSpecs) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// Anything else, the empty string included, is rejected, so "-v=" is an error rather than false.
std::optional<bool> ParseBool(const std::string& text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

// The name always matches exactly one spec, so at most one branch fires: string options store
// `value` and flags store `flag`.
void Assign(Options& options, const std::string& name, const std::string& value, bool flag) {
  if (name == "c") options.config = value;
  if (name == "d") options.data = value;
  if (name == "u") options.upload = flag;
  if (name == "v") options.version = flag;
  if (name == "test") options.test = flag;
}

// Removes "." elements, collapses "//" and resolves ".." where possible (lexical only).
std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop runs once past the last slash so the final element is handled too, even when it is
  // empty after a trailing "/"; start then ends at size()+1.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." cancels the previous real element. At the root it is dropped ("/../x" gives "/x"),
      // and in a relative path with nothing to cancel it is kept ("../../a" stays). Example:
      // "a/./b//../c" gives "a/c".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // A relative path that cancels out, such as "a/..", comes out as "." rather than empty.
  if (out.empty()) return ".";
  return out;
}

}  // namespace

std::string PathDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Keeping the slash makes "/a" give "/" rather than an empty string. "bin/agent" gives "bin".
  return CleanPath(path.substr(0, slash + 1));
}

std::string DefaultConfigPath(const std::string& argv0, const std::string& cwd) {
  // Example: "/opt/agent/bin/agent" gives "/opt/agent". Started as "bin/agent" from "/opt/agent",
  // this gives "." and is then resolved against cwd to "/opt/agent".
  std::string dir = PathDir(PathDir(argv0));
  if (dir.empty() || dir[0] != '/') {
    if (cwd.empty() || cwd[0] != '/') return "etc/cfg.json";
    dir = CleanPath(cwd + "/" + dir);
  }
  // This avoids "//etc/cfg.json" when the executable sits one level below the root.
  if (dir == "/") return "/etc/cfg.json";
  return dir + "/etc/cfg.json";
}

ParseResult ParseOptions(const std::vector<std::string>& args, const std::string& defaultConfig) {
  ParseResult result;
  // The default is set first so that a later -c overrides it.
  result.options.config = defaultConfig;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or any word not starting with "-" ends option parsing; that word and everything
    // after it are left unread.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option word
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string name = arg.substr(dashes);
    // This rejects "---x", "-=x" and "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      result.status = ParseStatus::Error;
      result.error = fmt::format("bad flag syntax: {}", arg);
      return result;
    }
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Help is checked before the spec lookup and after the "=" split, so "-h=anything" still asks
    // for help.
    if (name == "h" || name == "help") {
      result.status = ParseStatus::Help;
      return result;
    }
    const OptionSpec* spec = FindSpec(name);
    if (spec == nullptr) {
      result.status = ParseStatus::Error;
      result.error = fmt::format("flag provided but not defined: -{}", name);
      return result;
    }
    // A flag never consumes the next word: "-v false" sets version to true, and "false" then ends
    // parsing.
    if (spec->kind == Kind::Flag) {
      bool on = true;
      if (value) {
        auto parsed = ParseBool(*value);
        if (!parsed) {
          result.status = ParseStatus::Error;
          result.error = fmt::format("invalid boolean value \"{}\" for -{}", *value, name);
          return result;
        }
        on = *parsed;
      }
      Assign(result.options, name, "", on);
      continue;
    }
    // A string option without "=" takes the next word even if it starts with a dash, so "-c -v"
    // sets config to "-v". When an option repeats, the last value wins.
    if (!value) {
      if (i + 1 >= args.size()) {
        result.status = ParseStatus::Error;
        result.error = fmt::format("flag needs an argument: -{}", name);
        return result;
      }
      value = args[++i];
    }
    Assign(result.options, name, *value, false);
  }
  return result;
}

std::string Usage(const std::string& program, const std::string& defaultConfig) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const auto& spec : kSpecs) {
    if (spec.kind == Kind::String) {
      out += fmt::format("  -{} string\n    \t{}", spec.name, spec.help);
      // Only -c shows a default, and only when that default is non-empty.
      std::string def = spec.name == std::string("c") ? defaultConfig : "";
      if (!def.empty()) out += fmt::format(" (default \"{}\")", def);
      out += "\n";
    } else {
      out += fmt::format("  -{}\t{}\n", spec.name, spec.help);
    }
  }
  out += fmt::format(
      "\nThe host monitoring agent: it samples this host and sends the values to the transfer\n"
      "servers it finds through ZooKeeper, spooling what it cannot deliver.\n"
      "Configuration: -c, else {} (etc/cfg.json under the parent of the\n"
      "executable's directory); an example is {}.\n"
      "Manual: man agent. Operations, metrics and configuration keys: {}/.\n",
      defaultConfig, kExampleConfig, kDocDir);
  return out;
}

}  // namespace agent::main
