/*
 * Implements the growing random back-off and the reconnect loop built on it.
 */
#include "nameservice/sleep_controller.h"

#include "common/random.h"
#include "common/task.h"
#include "zookeeper/zk_pool.h"

namespace agent::nameservice {

void SleepController::setSleepInterval() {
  common::SeedRandom(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count()));
  // count_ starts at 1, so the first pause is RandIntn(2), which is 0 or 1 seconds, and the second
  // is 0 to 2 seconds.
  ++count_;
  interval_ = std::chrono::seconds(common::RandIntn(count_));
}

bool SleepController::Sleep(std::stop_token stop) {
  setSleepInterval();
  return common::SleepFor(stop, interval_);
}

std::shared_ptr<zookeeper::ZkConn> reConnect(std::stop_token stop, const std::string& connStr) {
  // Each call gets a fresh controller, so every reconnect starts again from short pauses.
  SleepController controller;
  // The pause comes before the first attempt, so even a reconnect that succeeds at once may wait
  // up to one second.
  while (controller.Sleep(stop)) {
    zookeeper::ConnResult got = zookeeper::GetZkInstance(connStr, stop);
    if (got.ok()) return std::move(got).value();
  }
  return nullptr;
}

}  // namespace agent::nameservice
