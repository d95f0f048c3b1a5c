/*
 * Turns the sink's flag settings and an optional control file into a decision for each call.
 * ApplyControlText parses the text one line at a time and passes each trimmed key and value to
 * ApplySetting, which checks the value and writes one Behaviour field. Controller::current starts
 * from the flags and re-reads the whole file on every call. Decide holds the mutex while it
 * compares the result with the previous call's settings and resets the failure count when they
 * differ. It then sets the delay and failure for this call.
 */
#include "control.h"

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace sink {
namespace {

// Accepts only a complete base-10 integer. "12" gives 12, while "12x", " 12", "+12", an empty
// string and any value outside int64_t are all refused.
bool parseInt(const std::string& text, int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Empty items are dropped, so "a,,b," gives {a, b}. Items are not trimmed, so "a, b" keeps " b"
// with its leading space.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// Names must match exactly and are case-sensitive. Any other text must be a number from 1 to 16,
// so "14" is accepted but "0" (OK) is refused, which means a commanded failure can never report
// success.
bool parseCode(const std::string& text, ::grpc::StatusCode& out) {
  static const std::map<std::string, ::grpc::StatusCode> names = {
      {"CANCELLED", ::grpc::StatusCode::CANCELLED},
      {"UNKNOWN", ::grpc::StatusCode::UNKNOWN},
      {"INVALID_ARGUMENT", ::grpc::StatusCode::INVALID_ARGUMENT},
      {"DEADLINE_EXCEEDED", ::grpc::StatusCode::DEADLINE_EXCEEDED},
      {"NOT_FOUND", ::grpc::StatusCode::NOT_FOUND},
      {"PERMISSION_DENIED", ::grpc::StatusCode::PERMISSION_DENIED},
      {"RESOURCE_EXHAUSTED", ::grpc::StatusCode::RESOURCE_EXHAUSTED},
      {"INTERNAL", ::grpc::StatusCode::INTERNAL},
      {"UNAVAILABLE", ::grpc::StatusCode::UNAVAILABLE},
      {"UNAUTHENTICATED", ::grpc::StatusCode::UNAUTHENTICATED},
  };
  if (auto it = names.find(text); it != names.end()) {
    out = it->second;
    return true;
  }
  int64_t number = 0;
  if (!parseInt(text, number) || number < 1 || number > 16) return false;
  out = static_cast<::grpc::StatusCode>(number);
  return true;
}

// Strips spaces, tabs and carriage returns, so CRLF lines parse cleanly. A line that is all blanks
// becomes an empty string.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

// Fields are written while they are parsed, so a failing value can leave `b` partly changed.
// current() therefore applies settings to a copy. A negative fail is allowed, while delay-ms and
// invalid must be at least 0. methods and monitor-processes never fail. A latency that does not
// parse leaves the previous latency in place.
bool ApplySetting(const std::string& key, const std::string& value, Behaviour& b,
                  std::string& error) {
  int64_t number = 0;
  bool ok = true;
  if (key == "fail") {
    ok = parseInt(value, b.fail);
  } else if (key == "fail-code") {
    ok = parseCode(value, b.failCode);
  } else if (key == "delay-ms") {
    ok = parseInt(value, b.delayMs) && b.delayMs >= 0;
  } else if (key == "invalid") {
    ok = parseInt(value, b.invalid) && b.invalid >= 0;
  } else if (key == "latency") {
    ok = parseInt(value, number);
    if (ok) b.latency = number;
  } else if (key == "methods") {
    auto items = splitList(value);
    b.methods = std::set<std::string>(items.begin(), items.end());
  } else if (key == "monitor-ports") {
    b.monitorPorts.clear();
    for (const std::string& item : splitList(value)) {
      ok = ok && parseInt(item, number) && number >= 0 && number <= 65535;
      b.monitorPorts.push_back(static_cast<uint32_t>(number));
    }
  } else if (key == "monitor-processes") {
    b.monitorProcesses = splitList(value);
  } else {
    error = "unknown setting: " + key;
    return false;
  }
  if (!ok) error = "bad value for " + key + ": " + value;
  return ok;
}

// Lines are trimmed before the comment check, so an indented "#" line also counts as a comment. A
// line is split at its first '=', so the value may itself contain '='. Lines before a bad line
// have already been applied to `behaviour`.
bool ApplyControlText(const std::string& text, Behaviour& behaviour, std::string& error) {
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      error = "not a key=value line: " + line;
      return false;
    }
    if (!ApplySetting(trim(line.substr(0, eq)), trim(line.substr(eq + 1)), behaviour, error)) {
      return false;
    }
  }
  return true;
}

Controller::Controller(Behaviour flags, std::string controlFile)
    : flags_(std::move(flags)), controlFile_(std::move(controlFile)), last_(flags_) {}

// Only a file that parses completely replaces the flags. A file that is missing or unreadable
// leaves the flags in force for this call.
Behaviour Controller::current() {
  Behaviour behaviour = flags_;
  if (controlFile_.empty()) return behaviour;
  std::ifstream in(controlFile_);
  if (!in) return behaviour;  // no control file (yet): the flags alone
  std::stringstream text;
  text << in.rdbuf();
  Behaviour fromFile = flags_;
  std::string error;
  // A file caught half-written or malformed leaves the flags in force for this call.
  if (ApplyControlText(text.str(), fromFile, error)) behaviour = std::move(fromFile);
  return behaviour;
}

// Example with fail=2: calls 1 and 2 fail and call 3 succeeds. Rewriting the file with the same
// contents gives equal settings, so the count keeps running. Changing it to fail=3 resets the
// count to 0, so the next three calls fail. With fail<0 every call fails and the counter still
// increases. A method that is not listed gets no delay, no failure and uses none of the count.
Decision Controller::Decide(const std::string& method) {
  std::lock_guard lock(mu_);
  Decision decision;
  decision.behaviour = current();
  if (!(decision.behaviour == last_)) {
    last_ = decision.behaviour;
    failedSoFar_ = 0;
  }
  const Behaviour& b = decision.behaviour;
  const bool applies = b.methods.empty() || b.methods.contains(method);
  if (!applies) return decision;
  decision.delayMs = b.delayMs;
  if (b.fail < 0 || failedSoFar_ < b.fail) {
    decision.fail = true;
    decision.failCode = b.failCode;
    ++failedSoFar_;
  }
  return decision;
}

}  // namespace sink
