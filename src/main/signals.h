// The stop signals of the agent (SIGINT, SIGTERM, SIGQUIT, SIGHUP) and the thread that receives
// them for the whole life of the process.
//
// main blocks the signals first thing, before any other thread exists, so every thread inherits
// the mask and only the receiver's thread ("signals") takes them. The receiver turns the first
// signal into a stop request on the process stop source; every task and every blocking start
// step takes that source's token.
#pragma once

#include <csignal>
#include <atomic>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace agent::main {

// SIGINT, SIGTERM, SIGQUIT and SIGHUP.
sigset_t StopSignalSet();

// Blocks the stop signals in the calling thread (and in every thread it starts afterwards).
void BlockStopSignals();

// The conventional description of a stop signal: "interrupt", "terminated", "quit", "hangup".
std::string SignalDescription(int signal);

// Receives the stop signals on its own thread, named "signals", from construction on. The
// signals must be blocked in every thread (BlockStopSignals) before it is made.
//
// The first signal is recorded (Received()) and stop is requested on `source`. If Arm() has not
// been called yet, `early` is then called on the receiving thread with the signal: the process
// is still loading its configuration or runs a one-shot mode, nothing is queued, and `early`
// ends the process. Once armed, the main flow sees the stop through the source's token and runs
// its stop path. Later signals are taken and ignored.
//
// The destructor stops and joins the thread (at once: the thread sleeps in the kernel until a
// signal, and its own stop is sent to it as one); production never runs it.
class SignalReceiver {
 public:
  SignalReceiver(std::stop_source source, std::function<void(int)> early);
  ~SignalReceiver();
  SignalReceiver(const SignalReceiver&) = delete;
  SignalReceiver& operator=(const SignalReceiver&) = delete;

  // From now on a signal only requests stop: the caller has a stop path that watches the token.
  void Arm();

  // The first stop signal received, 0 while none came.
  int Received() const;
  // The stop signals taken so far, the ignored later ones included; each is counted once it has
  // been dealt with (the first one after its stop request and `early`).
  int Taken() const;

 private:
  void run(std::stop_token own);
  void onSignal(int signal);

  std::stop_source source_;
  std::function<void(int)> early_;
  std::atomic<bool> armed_{false};
  std::atomic<int> received_{0};
  std::atomic<int> taken_{0};
  std::jthread thread_;  // last: starts after every member it reads exists
};

}  // namespace agent::main
