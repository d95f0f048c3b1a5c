// The agent's entry point: command line, one-shot modes, and the start sequence.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits.h>
#include <stop_token>
#include <vector>

#include "common/clock.h"
#include "config/config.h"
#include "config/load_warnings.h"
#include "cron/test_mode.h"
#include "grpc/lock_order_checks.h"
#include "http/memory_release.h"
#include "log/log.h"
#include "main/agent.h"
#include "main/lifecycle.h"
#include "main/notify.h"
#include "main/options.h"
#include "main/push.h"
#include "main/signals.h"
#include "common/version.h"
#include "toolkits/sys/kernel_release.h"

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

}  // namespace

int main(int argc, char** argv) {
  http::MapLargeBlocksApart();
  agent::grpc::SkipLibraryLockOrderChecks();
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
    config::LogHeldLoadWarnings();
    if (!cfg->transfer.enabled) {
      log::Println("[WARN][main][test] transfer.enabled is false: the agent started with this "
                   "configuration would collect and send nothing; the values below come from -test "
                   "alone");
    }
    const int status =
        cron::RunTestMode(std::cout, common::RealClock(), sys::KernelRelease().value_or(""));
    std::cout.flush();
    Exit(status);
  }

  config::LoadConfig(options.config, true);
  const config::ConfigPtr cfg = config::Get();
  log::InitLogger(cfg->log.logdir, cfg->log.logprefix, cfg->log.logsuffix, cfg->log.logsize,
                  cfg->log.loglevel);
  config::LogHeldLoadWarnings();
  signals.Arm();

  main::Agent agent(common::RealClock(), lifetime.get_token());
  if (agent.Start()) {
    std::cout << "[main] start agent success" << std::endl;
    log::INFO("[main] start agent success");
    main::NotifyReady();
    main::catchFatalInfo(config::Get()->log.logdir);
  }

  main::stop(lifetime.get_token(), signals);
  main::NotifyStopping();
  // The tasks end newest first; then what is still queued or batched goes to the spool.
  agent.Stop(std::chrono::milliseconds(1500), std::chrono::milliseconds(2000));
  log::Printf("[main] stopping agent ok");
  Exit(0);
}
