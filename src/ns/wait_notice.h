// While the first name-service load waits for ZooKeeper, the console says so every 10 s: where
// the agent is connecting and why it has no session yet. The reasons are in the log as well;
// this line is for the operator who watches the console or the journal of a start that hangs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "zookeeper/dial_status.h"

namespace agent::ns {

inline constexpr std::chrono::seconds kWaitNoticePeriod{10};

// The console line after `waited` of waiting for a session from `zk`, the configured servers,
// with the newest failed attempt `last`.
std::string WaitNoticeLine(const std::string& zk, std::chrono::seconds waited,
                           const std::optional<zookeeper::DialFailure>& last);

// Until `stop` is requested: every `period` on `clock`, `say` gets the line for the time waited
// so far and zookeeper::LastDialFailure().
void NoticeWhileWaiting(std::stop_token stop, const common::Clock& clock, const std::string& zk,
                        const std::function<void(const std::string&)>& say,
                        std::chrono::seconds period = kWaitNoticePeriod);

}  // namespace agent::ns
