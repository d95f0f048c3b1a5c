// The agent's owner: the long-lived state of a running agent and every task it runs.
//
// main creates one Agent once the configuration is loaded and the rotating log is open, calls
// Start, waits for the stop signal and calls Stop. The Agent holds the objects that live as long
// as the process (the spool, the send queue, ...) and hands them to the code that uses them; the
// HTTP routes take what they show from it as well. Tests build Agents of their own.
//
// Tasks: Start starts every long-lived task on one TaskList, in the order of its body (read
// Start in agent.cpp for the list); Stop stops them newest first, so the collection tasks are
// quiet before the send queue, the refill and the connection pools are asked to stop, and then
// spools what is still queued.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "cache/receive_data.h"
#include "cache/spool.h"
#include "cgroup/cgroup.h"
#include "common/clock.h"
#include "common/task_list.h"
#include "funcs/histories.h"
#include "grpc/pool.h"
#include "grpc/transfer.h"
#include "http/start.h"
#include "nameservice/name_container.h"

namespace agent::main {

class Agent {
 public:
  // `stop` is the process stop source's token: it ends the blocking steps of Start.
  Agent(const common::Clock& clock, std::stop_token stop);
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  // Stops the tasks (without a bound) before the state they use goes.
  ~Agent();

  // The start sequence. Returns false as soon as a step ends on a stop request; the tasks
  // started until then run until Stop.
  bool Start();

  // Asks the tasks to stop, newest first, within `taskBound`; then writes what is still queued or
  // batched to the spool within `spoolBound`. True when nothing was left behind.
  bool Stop(std::chrono::milliseconds taskBound, std::chrono::milliseconds spoolBound);

  // The names of the tasks started, in start order.
  std::vector<std::string> TaskNames() const { return tasks_.Names(); }

 private:
  bool resolveOwnAddress();

  const common::Clock& clock_;
  std::stop_token stop_;
  nameservice::NameContainer names_;  // its watch chains end with it
  grpc::GrpcCache transferPool_;
  grpc::GrpcCache hbsPool_;
  grpc::RelayChannels relayChannels_;
  grpc::Upstream upstream_;  // transferPool_, names_ and relayChannels_
  cache::Spool spool_;
  std::unique_ptr<cache::ReceiveData> sendQueue_;  // created by Start
  funcs::Histories histories_;  // filled by the history tasks, read by the collectors
  cgroup::CGroup cgroup_;
  std::unique_ptr<http::LocalApi> http_;  // null when http.enabled is false
  common::TaskList tasks_;  // last: destroyed first, so tasks end before the state above goes
};

}  // namespace agent::main
