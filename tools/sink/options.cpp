/*
 * Parses the sink's command line into Options. Each argument must start with "--". Its value
 * follows after "=" or in the next argument, except for counts-only, which takes no value.
 * Sink-specific flags set Options fields directly. Every other flag goes to ApplySetting, so the
 * control-file keys also work as flags and unknown names are rejected there.
 */
#include "options.h"

#include <charconv>

namespace sink {
namespace {

bool takesNoValue(const std::string& flag) { return flag == "counts-only"; }

bool applyOption(const std::string& flag, const std::string& value, Options& o,
                 std::string& error) {
  if (flag == "port") {
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.port);
    if (ec != std::errc() || end != value.data() + value.size() || o.port < 0 || o.port > 65535) {
      error = "bad --port: " + value;
      return false;
    }
  } else if (flag == "out") {
    o.out = value;
  } else if (flag == "zk") {
    o.zk = value;
  } else if (flag == "register") {
    // --register may be repeated; each use adds one path.
    o.registers.push_back(value);
  } else if (flag == "node") {
    o.node = value;
  } else if (flag == "control") {
    o.control = value;
  } else if (flag == "token") {
    o.token = value;
  } else if (flag == "counts-only") {
    o.countsOnly = true;
  } else {
    return ApplySetting(flag, value, o.behaviour, error);
  }
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      error = "unexpected argument: " + arg;
      return false;
    }
    std::string flag = arg.substr(2);
    std::string value;
    if (const auto eq = flag.find('='); eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag.resize(eq);
    } else if (!takesNoValue(flag)) {
      if (i + 1 >= argc) {
        error = "missing value for --" + flag;
        return false;
      }
      value = argv[++i];
    }
    if (!applyOption(flag, value, options, error)) return false;
  }
  // This check runs after all arguments have been read, so --zk may come before or after
  // --register.
  if (!options.registers.empty() && options.zk.empty()) {
    error = "--register needs --zk";
    return false;
  }
  return true;
}

}  // namespace sink
