/*
 * Turns the per-state TCP counts into the three named figures the collector reports, logging and
 * passing on the failure when the sockets cannot be counted.
 */
#include "toolkits/sys/socket_stat.h"

#include "log/log.h"
#include "toolkits/sys/inet_sockets.h"

namespace agent::sys {

common::Result<SocketStates> SocketStatSummary(const std::filesystem::path& root) {
  const common::Result<std::map<uint8_t, int64_t>> counts = CountTcpStates(root);
  if (!counts.ok()) {
    log::ERRORF("[sys][SocketStatSummary] read {} failed, error:{}", kSocketStatSource,
                counts.message());
    return counts.status();
  }
  // A state missing from the counts yields 0, so all three keys are present.
  auto count = [&counts](uint8_t state) {
    const auto it = counts->find(state);
    return it == counts->end() ? 0.0 : static_cast<double>(it->second);
  };
  return SocketStates{{"ESTAB", count(kTcpEstablished)},
                      {"TIME-WAIT", count(kTcpTimeWait)},
                      {"CLOSE-WAIT", count(kTcpCloseWait)}};
}

}  // namespace agent::sys
