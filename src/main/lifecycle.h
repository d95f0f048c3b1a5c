// The end of the start sequence: the fatal.log start line and waiting for a stop signal.
#pragma once

#include <ctime>
#include <stop_token>
#include <string>

#include "main/signals.h"

namespace agent::main {

// Local time as "2006-01-02 15:04:05.123456789 +0800 CST" (fraction without trailing zeros).
std::string FormatStartTime(const struct timespec& now);

// Path of fatal.log for a log directory ("fatal.log" when the directory is empty).
std::string FatalLogPath(const std::string& logdir);

// Appends "agent start time: <now>\n" to fatal.log in `logdir` (created with mode 0660).
void catchFatalInfo(const std::string& logdir);

// Waits until stop is requested on the process stop source (`token`; at once when that already
// happened during the start), writes the two stop lines for the signal `signals` received and
// returns that signal.
int stop(std::stop_token token, const SignalReceiver& signals);

}  // namespace agent::main
