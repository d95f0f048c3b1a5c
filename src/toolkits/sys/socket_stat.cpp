#include "toolkits/sys/socket_stat.h"

#include "common/random.h"
#include "common/split.h"
#include "log/log.h"
#include "plugins/cmd.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {

namespace {

SocketStates ZeroStates() { return {{"ESTAB", 0}, {"TIME-WAIT", 0}, {"CLOSE-WAIT", 0}}; }

}  // namespace

SocketStates ParseSocketStatSummary(std::string_view output) {
  static constexpr std::string_view kStates[] = {"ESTAB", "TIME-WAIT", "CLOSE-WAIT"};
  SocketStates states = ZeroStates();
  common::ForEachLine(output, [&states](std::string_view line) {
    std::vector<std::string_view> words = common::SplitFields(line);
    if (words.size() < 2) return;
    for (std::string_view state : kStates) {
      if (line.starts_with(state)) {
        states[std::string(state)] = ParseDouble(words[1]).value_or(0);
        return;
      }
    }
  });
  return states;
}

common::Result<SocketStates> SocketStatSummary() {
  plugins::ChildProcess child = plugins::StartChild({"sh", "-c", kSocketStatCommand}, true);
  plugins::RunResult run =
      plugins::CmdRunWithTimeout(child, plugins::kCmdTimeout, common::RandIntn(1000));
  if (run.timedOut) {
    log::ERRORF("[sys][SocketStatSummary] exec cmd:{} timeout, killed", kSocketStatCommand);
  }
  if (!run.status.ok()) {
    log::ERRORF("[sys][SocketStatSummary] exec cmd:{} failed, error:{}", kSocketStatCommand,
                run.status.message());
    return run.status;
  }
  return ParseSocketStatSummary(child.output);
}

}  // namespace agent::sys
