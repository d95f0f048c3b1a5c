/*
 * Formats the operator notice shown while a session is awaited, and repeats it on a fixed schedule
 * until stopped.
 */
#include "ns/wait_notice.h"

#include <fmt/format.h>

namespace agent::ns {

std::string WaitNoticeLine(const std::string& zk, std::chrono::seconds waited,
                           const std::optional<zookeeper::DialFailure>& last) {
  std::string line = fmt::format(
      "[WARN][ns][InitNameService] no ZooKeeper session after {} s; connecting to zk {}", waited.count(),
      zk);
  if (last) {
    line += fmt::format("; last attempt {}: {}", last->server, last->reason);
  } else {
    line += "; no attempt has ended yet";
  }
  return line + "; the start goes on once a session is granted";
}

void NoticeWhileWaiting(std::stop_token stop, const common::Clock& clock, const std::string& zk,
                        const std::function<void(const std::string&)>& say,
                        std::chrono::seconds period) {
  const common::Clock::MonoTime start = clock.Monotonic();
  // Deadlines are counted from start in whole periods, so the notices do not drift with the time
  // say takes. With a 10 s period they report 10, 20, 30 s.
  common::Clock::MonoTime next = start + period;
  while (clock.SleepUntil(stop, next)) {
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(next - start);
    // The newest dial failure is read afresh for each line.
    say(WaitNoticeLine(zk, waited, zookeeper::LastDialFailure()));
    next += period;
  }
}

}  // namespace agent::ns
