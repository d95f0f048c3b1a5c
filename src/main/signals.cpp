#include "main/signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <fmt/format.h>

namespace agent::main {
namespace {

// How often the receiving thread looks at its own stop token between two signals.
constexpr long kPollNanoseconds = 250'000'000;

}  // namespace

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  return set;
}

void BlockStopSignals() {
  sigset_t set = StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string SignalDescription(int signal) {
  switch (signal) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGQUIT: return "quit";
    case SIGHUP: return "hangup";
    default: return fmt::format("signal {}", signal);
  }
}

SignalReceiver::SignalReceiver(std::stop_source source, std::function<void(int)> early)
    : source_(std::move(source)),
      early_(std::move(early)),
      thread_([this](std::stop_token own) { run(own); }) {}

SignalReceiver::~SignalReceiver() = default;  // thread_ requests its stop and joins

void SignalReceiver::Arm() { armed_.store(true); }

int SignalReceiver::Received() const { return received_.load(); }

void SignalReceiver::run(std::stop_token own) {
  pthread_setname_np(pthread_self(), "signals");
  const sigset_t set = StopSignalSet();
  const struct timespec poll {0, kPollNanoseconds};
  while (!own.stop_requested()) {
    const int signal = sigtimedwait(&set, nullptr, &poll);
    if (signal > 0) onSignal(signal);
  }
}

void SignalReceiver::onSignal(int signal) {
  int none = 0;
  if (!received_.compare_exchange_strong(none, signal)) return;  // only the first one counts
  source_.request_stop();
  if (!armed_.load() && early_) early_(signal);
}

}  // namespace agent::main
