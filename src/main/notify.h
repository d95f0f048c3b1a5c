// Readiness and stop notices to the service manager (systemd's Type=notify), through
// libsystemd's sd_notify. Without a service manager (NOTIFY_SOCKET unset) each call does nothing.
#pragma once

namespace agent::main {

// "READY=1": the start sequence is done ("[main] start agent success" has been written).
void NotifyReady();

// "STOPPING=1": a stop signal arrived and the agent is stopping.
void NotifyStopping();

}  // namespace agent::main
