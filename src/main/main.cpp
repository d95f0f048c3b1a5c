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
#include "main/version.h"
#include "ns/ns.h"

namespace {

using namespace agent;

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
    std::exit(0);
  }
  if (parsed.status == main::ParseStatus::Error) {
    std::cerr << parsed.error << "\n" << main::Usage(program, defaultConfig);
    std::exit(2);
  }
  return parsed.options;
}

// Resolves the own address when `ip` is not usable, and once more 600 s later.
void ResolveOwnAddress(std::vector<std::jthread>& tasks) {
  if (main::IpConfigured(config::Get()->ip)) return;
  log::Printf("[INFO][main][main] ip is not configured,resolve it");
  config::InitLocalIp(true);
  tasks.emplace_back([](std::stop_token token) {
    if (common::SleepFor(token, std::chrono::seconds(600))) config::InitLocalIp(false);
  });
}

[[noreturn]] void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  log::Flush();
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread started below inherits this mask, so only stop() receives the signals.
  main::BlockStopSignals();

  const main::Options options = ParseCommandLine(argc, argv);
  if (options.version) {
    std::cout << kVersion << "\n";
    return 0;
  }
  if (options.upload) {
    config::LoadConfig(options.config, false);
    main::Update(options.data);
  }

  if (options.test) {
    // One-shot check of this host: nothing is sent or spooled, no listener, no cgroup.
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

  // Production never stops its tasks; the source exists so that every task has a token.
  std::stop_source lifetime;
  ns::InitNameService(lifetime.get_token());

  std::vector<std::jthread> tasks;
  ResolveOwnAddress(tasks);

  // Connection pools and their expiry tasks.
  tasks.emplace_back([](std::stop_token token) {
    agent::grpc::GGrpcCache().ClearExpireConns(token, ns::kTransferNs);
  });
  tasks.emplace_back([](std::stop_token token) {
    agent::grpc::HbsGrpcCache().ClearExpireConns(token, ns::kHeartbeatNs);
  });

  // Send queue, batcher, consumer and flush timer; the collection tasks feed the queue.
  cache::InitReceiveDataCache(config::Get()->package.queuelen);
  cron::SetValueSink(cache::QueueSink());
  cache::StartSendQueue(tasks);

  funcs::BuildMappers();
  RegisterPoolGauges();
  tasks.emplace_back([](std::stop_token token) { cron::InitDataHistory(token); });
  cache::StartRefill(tasks);

  common::SetStartTime(std::time(nullptr));
  tasks.emplace_back([](std::stop_token token) { cron::CleanLog(token); });

  cgroup::SetCGroupSwitch();
  cgroup::StartCGroup(lifetime.get_token());
  std::vector<std::jthread> collectors = cron::Collect(lifetime.get_token());

  std::cout << "[main] start agent success" << std::endl;
  log::INFO("[main] start agent success");
  main::catchFatalInfo(config::Get()->log.logdir);

  main::stop();
  // Values still queued or batched go to the spool instead of being lost.
  cache::SpoolPendingOnStop(std::chrono::milliseconds(2000));
  log::Printf("[main] stopping agent ok");
  Exit(0);
}
