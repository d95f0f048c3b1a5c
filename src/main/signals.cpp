#include "main/signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <fmt/format.h>

namespace agent::main {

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

int SignalReceiver::Taken() const { return taken_.load(); }

void SignalReceiver::run(std::stop_token own) {
  pthread_setname_np(pthread_self(), "signals");
  const sigset_t set = StopSignalSet();
  // The thread sleeps until a signal comes: its own stop is delivered as a signal sent to this
  // thread alone (blocked here like the others, so it waits pending until taken below).
  const pthread_t self = pthread_self();
  const std::stop_callback wake(own, [self] { pthread_kill(self, SIGHUP); });
  for (;;) {
    const int signal = sigwaitinfo(&set, nullptr);
    if (own.stop_requested()) return;
    if (signal <= 0) continue;
    onSignal(signal);
    taken_.fetch_add(1);
  }
}

void SignalReceiver::onSignal(int signal) {
  int none = 0;
  if (!received_.compare_exchange_strong(none, signal)) return;  // only the first one counts
  source_.request_stop();
  if (!armed_.load() && early_) early_(signal);
}

}  // namespace agent::main
