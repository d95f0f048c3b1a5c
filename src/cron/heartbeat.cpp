/*
 * Runs the heartbeat and version-report loops on a Clock and wraps each loop as a named task that
 * captures the clock and pool by reference. The heartbeat loop sleeps, then sends the next count.
 * The version loop retries on a one-second grid until one report succeeds. Each loop returns as
 * soon as a sleep is cut short by its stop token.
 */
#include "cron/heartbeat.h"

#include "common/version.h"
#include "config/config.h"
#include "grpc/heartbeat.h"
#include "log/log.h"

namespace agent::cron {

std::chrono::seconds AliveInterval(int64_t configured) {
  // Zero or a negative value falls back to 60 seconds; for example, 0 gives 60 s and 5 gives 5 s.
  return configured < 1 ? kDefaultAliveInterval : std::chrono::seconds(configured);
}

void UpdateHeartbeatAlive(std::stop_token token, const common::Clock& clock,
                          grpc::GrpcCache& pool, int64_t count) {
  const std::chrono::seconds pause = AliveInterval(config::Get()->heartbeat.alive_interval);
  const int64_t pauseNanos = std::chrono::nanoseconds(pause).count();
  for (;;) {
    // The check comes before the sleep, so a count of 518400 left after a send is reset to 0, and
    // the next heartbeat carries 1.
    if (count > kMaxAliveCount) {
      log::INFO(
          "[cron][UpdateHeartbeatAlive] Alive count add up for one year,reset aliveCount = 0!");
      count = 0;
    }
    if (!clock.SleepFor(token, pause)) return;
    ++count;
    const common::Result<orvex3::HeartbeatAliveResponse> answer =
        grpc::MineHeartbeatAlive(pool, count, config::Get()->ip);
    if (!answer.ok()) {
      log::ERRORF("[cron][UpdateHeartbeatAlive] Update heartbeat alive failed in count {}: {}",
                  count, answer.message());
      continue;
    }
    log::INFOF(
        "[cron][UpdateHeartbeatAlive] Count {} alive signal got response, timestamp: {}, "
        "duration:{}\n",
        answer->count(), answer->timestamp(), pauseNanos);
  }
}

void ReportVersion(std::stop_token token, const common::Clock& clock, grpc::GrpcCache& pool) {
  common::Clock::MonoTime tick = clock.Monotonic();
  for (;;) {
    // Ticks missed while a slow attempt ran are dropped, not made up in a burst.
    const common::Clock::MonoTime now = clock.Monotonic();
    // For example, with tick 5.0 s and now 7.3 s, tick steps to 6.0, then 7.0, then 8.0, so the
    // next sleep ends at 8.0.
    do tick += kReportVersionEvery;
    while (tick <= now);
    if (!clock.SleepUntil(token, tick)) return;
    if (grpc::ReportVersion(pool, config::Get()->ip, kVersion).ok()) return;
  }
}

common::NamedTask HeartbeatTask(const common::Clock& clock, grpc::GrpcCache& pool) {
  return {"heartbeat", [&clock, &pool](std::stop_token token) {
            UpdateHeartbeatAlive(token, clock, pool);
          }};
}

common::NamedTask ReportVersionTask(const common::Clock& clock, grpc::GrpcCache& pool) {
  return {"report-version",
          [&clock, &pool](std::stop_token token) { ReportVersion(token, clock, pool); }};
}

}  // namespace agent::cron
