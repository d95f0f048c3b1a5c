/*
 * Runs the sink tool as a child process that keeps its files in a temporary directory. Start
 * launches it with fixed paths for the request log and the control file, plus the extra arguments.
 * It then polls the child's stdout file for a JSON listening line to learn the port. That port is
 * remembered and passed back on the next Start; the first start passes port 0. Stop signals and
 * reaps the child, SetControl swaps the control file by rename, and Requests parses the request
 * log one line at a time.
 */
#include "testlib/sink_process.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

namespace agent::testlib {
namespace {

// The port of the sink's listening line in `stdoutText`, or 0.
int listeningPort(const std::string& stdoutText) {
  std::istringstream in(stdoutText);
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions turns a partial or non-JSON line into a discarded value, which
    // is_object rejects. For example, {"event":"listening","port":4321} yields 4321.
    auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (json.is_object() && json.value("event", "") == "listening") return json.value("port", 0);
  }
  return 0;
}

}  // namespace

SinkProcess::SinkProcess(std::vector<std::string> extraArgs) : extraArgs_(std::move(extraArgs)) {}

SinkProcess::~SinkProcess() { Stop(); }

bool SinkProcess::Start() {
  if (process_) return true;
  // Each start writes to its own stdout file (stdout.1, stdout.2, ...), so a listening line left
  // by an earlier run is never taken as the new port.
  const std::string stdoutPath = dir_ / ("stdout." + std::to_string(++starts_));
  std::vector<std::string> argv = {std::string(AGENT_BINARY_DIR) + "/tools/sink/sink",
                                   "--port",
                                   std::to_string(port_),
                                   "--out",
                                   dir_ / "requests.jsonl",
                                   "--control",
                                   dir_ / "control"};
  argv.insert(argv.end(), extraArgs_.begin(), extraArgs_.end());
  process_ = std::make_unique<ChildProcess>(argv, dir_.path(), stdoutPath,
                                            dir_ / ("stderr." + std::to_string(starts_)));
  int port = 0;
  // The condition also ends the wait when the child exits. In that case port stays 0.
  const bool up = WaitFor(
      [&] {
        port = listeningPort(ReadFile(stdoutPath));
        return port != 0 || !process_->Running();
      },
      std::chrono::seconds(20));
  // up is false on the 20 s timeout, and port is 0 when the child exited without listening. Either
  // way the handle is dropped, so Running reports false and a later Start can retry.
  if (!up || port == 0) {
    process_.reset();
    return false;
  }
  // Kept so the next Start binds the same port and addr() stays valid across restarts.
  port_ = port;
  return true;
}

void SinkProcess::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  process_->Wait(std::chrono::seconds(10));
  process_.reset();
}

void SinkProcess::SetControl(const std::string& text) const {
  // The staging file sits in the same directory as the target, so the rename stays within one
  // filesystem and swaps the whole file at once. A reader sees either the old text or the new
  // text, never a partial write.
  const std::string staging = dir_ / "control.new";
  WriteFile(staging, text);
  std::filesystem::rename(staging, dir_ / "control");
}

std::vector<nlohmann::json> SinkProcess::Requests() const {
  std::vector<nlohmann::json> lines;
  const std::string path = dir_ / "requests.jsonl";
  // Before the sink has answered anything, the log may not exist yet, so the result is empty
  // rather than an error.
  if (!std::filesystem::exists(path)) return lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    // Lines that fail to parse, such as a line still being written, are skipped.
    if (!json.is_discarded()) lines.push_back(std::move(json));
  }
  return lines;
}

std::vector<nlohmann::json> SinkProcess::Requests(const std::string& method) const {
  std::vector<nlohmann::json> lines;
  for (auto& line : Requests()) {
    if (line.value("method", "") == method) lines.push_back(std::move(line));
  }
  return lines;
}

bool SinkProcess::WaitForRequests(const std::string& method, size_t count,
                                  std::chrono::milliseconds timeout) const {
  // Polls by re-reading and re-parsing the whole request log on each check.
  return WaitFor([&] { return Requests(method).size() >= count; }, timeout);
}

}  // namespace agent::testlib
