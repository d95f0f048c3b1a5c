// The end of the start sequence: the fatal.log start line and waiting for a termination signal.
#pragma once

#include <csignal>
#include <ctime>
#include <string>

namespace agent::main {

// Blocks SIGINT, SIGTERM and SIGQUIT in the calling thread; call before any task starts so that
// every thread inherits the mask and only stop() receives them.
void BlockStopSignals();

// The conventional description of a stop signal: "interrupt", "terminated", "quit".
std::string SignalDescription(int signal);

// Local time as "2006-01-02 15:04:05.123456789 +0800 CST" (fraction without trailing zeros).
std::string FormatStartTime(const struct timespec& now);

// Path of fatal.log for a log directory ("fatal.log" when the directory is empty).
std::string FatalLogPath(const std::string& logdir);

// Appends "agent start time: <now>\n" to fatal.log in `logdir` (created with mode 0660).
void catchFatalInfo(const std::string& logdir);

// Waits for SIGINT, SIGTERM or SIGQUIT, writes the two stop lines and returns the signal.
int stop();

}  // namespace agent::main
