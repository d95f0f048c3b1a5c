// The agent's entry point: command line, one-shot modes, and the start sequence.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <limits.h>
#include <stop_token>
#include <thread>
#include <vector>

#include "cache/startup.h"
#include "cgroup/cgroup.h"
#include "common/start_time.h"
#include "common/task.h"
#include "config/config.h"
#include "cron/clean_log.h"
#include "cron/collect.h"
#include "cron/history.h"
#include "cron/test_mode.h"
#include "funcs/mappers.h"
#include "grpc/pool.h"
#include "log/log.h"
#include "main/address.h"
#include "main/gauges.h"
#include "main/lifecycle.h"
#include "main/options.h"
#include "main/push.h"
#include "main/signals.h"
#include "main/task_group.h"
#include "main/version.h"
#include "ns/ns.h"

namespace {

using namespace agent;

// Ends the process without running destructors: the tasks and the signal thread stay as they
// are. Pending log lines get at most 2 seconds.
[[noreturn]] void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  log::FlushFor(std::chrono::seconds(2));
  std::_Exit(status);
}

std::string CurrentDir() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return "";
  return buf;
}

main::Options ParseCommandLine(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "agent";
  const std::string defaultConfig = main::DefaultConfigPath(program, CurrentDir());
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  main::ParseResult parsed = main::ParseOptions(args, defaultConfig);
  if (parsed.status == main::ParseStatus::Help) {
    std::cerr << main::Usage(program, defaultConfig);
    Exit(0);
  }
  if (parsed.status == main::ParseStatus::Error) {
    std::cerr << parsed.error << "\n" << main::Usage(program, defaultConfig);
    Exit(2);
  }
  return parsed.options;
}

// A stop signal while the configuration loads or a one-shot mode runs: nothing is queued or
// started yet, so the process ends at once (called on the signal thread).
[[noreturn]] void EarlyStop(int signal) {
  log::Printf("[main] stop begin.Signal: {}\n", main::SignalDescription(signal));
  Exit(0);
}

// Resolves the own address when `ip` is not usable, and once more 600 s later. False when a
// stop request ended the resolution.
bool ResolveOwnAddress(std::stop_token stop, main::TaskGroup& tasks) {
  if (main::IpConfigured(config::Get()->ip)) return true;
  log::Printf("[INFO][main][main] ip is not configured,resolve it");
  config::InitLocalIp(true, stop);
  if (stop.stop_requested()) return false;
  tasks.Start("resolve-ip", [](std::stop_token token) {
    if (common::SleepFor(token, std::chrono::seconds(600))) config::InitLocalIp(false, token);
  });
  return true;
}

// The start sequence once the rotating log exists. Returns false as soon as a step ends on a
// stop request (the blocking steps take `stop`); the tasks started until then are in `tasks`,
// which stops them with the same source.
bool StartAgent(std::stop_token stop, main::TaskGroup& tasks) {
  ns::InitNameService(stop);
  if (stop.stop_requested() || !ResolveOwnAddress(stop, tasks)) return false;

  // Connection pools and their expiry tasks.
  tasks.Start("pool-transfer", [](std::stop_token token) {
    agent::grpc::GGrpcCache().ClearExpireConns(token, ns::kTransferNs);
  });
  tasks.Start("pool-hbs", [](std::stop_token token) {
    agent::grpc::HbsGrpcCache().ClearExpireConns(token, ns::kHeartbeatNs);
  });

  // Send queue, batcher, consumer and flush timer; the collection tasks feed the queue.
  cache::InitReceiveDataCache(config::Get()->package.queuelen);
  cron::SetValueSink(cache::QueueSink());
  std::vector<std::jthread> started;
  cache::StartSendQueue(started);
  tasks.Adopt("send-queue", std::move(started));

  funcs::BuildMappers();
  RegisterPoolGauges();
  tasks.Start("history", [](std::stop_token token) { cron::InitDataHistory(token); });
  started.clear();
  cache::StartRefill(started);
  tasks.Adopt("refill", std::move(started));

  common::SetStartTime(std::time(nullptr));
  tasks.Start("clean-log", [](std::stop_token token) { cron::CleanLog(token); });

  cgroup::SetCGroupSwitch();
  cgroup::StartCGroup(stop);
  if (stop.stop_requested()) return false;
  tasks.Adopt("collect", cron::Collect(stop));
  return !stop.stop_requested();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread exists: every thread inherits the mask, so only the signal thread
  // takes the stop signals, from here to the end of the process.
  main::BlockStopSignals();
  // The one process stop source: the signal thread requests the stop, every task and every
  // blocking start step takes its token.
  std::stop_source lifetime;
  main::SignalReceiver signals(lifetime, EarlyStop);

  const main::Options options = ParseCommandLine(argc, argv);
  if (options.version) {
    std::cout << kVersion << "\n";
    Exit(0);
  }
  if (options.upload) {
    config::LoadConfig(options.config, false);
    main::Update(options.data);
  }

  if (options.test) {
    // One-shot check of this host: nothing is sent or spooled, no listener, no cgroup. A stop
    // signal ends it through EarlyStop.
    config::LoadConfig(options.config, false);
    const config::ConfigPtr cfg = config::Get();
    log::InitLogger(cfg->log.logdir, cfg->log.logprefix, cfg->log.logsuffix, cfg->log.logsize,
                    cfg->log.loglevel);
    const int status = cron::RunTestMode(std::cout);
    std::cout.flush();
    Exit(status);
  }

  config::LoadConfig(options.config, true);
  const config::ConfigPtr cfg = config::Get();
  log::InitLogger(cfg->log.logdir, cfg->log.logprefix, cfg->log.logsuffix, cfg->log.logsize,
                  cfg->log.loglevel);
  signals.Arm();

  main::TaskGroup tasks(lifetime.get_token());
  if (StartAgent(lifetime.get_token(), tasks)) {
    std::cout << "[main] start agent success" << std::endl;
    log::INFO("[main] start agent success");
    main::catchFatalInfo(config::Get()->log.logdir);
  }

  main::stop(lifetime.get_token(), signals);
  // Values still queued or batched go to the spool instead of being lost.
  cache::SpoolPendingOnStop(std::chrono::milliseconds(2000));
  log::Printf("[main] stopping agent ok");
  Exit(0);
}
