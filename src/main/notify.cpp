#include "main/notify.h"

#include <systemd/sd-daemon.h>

namespace agent::main {

// sd_notify returns 0 without NOTIFY_SOCKET and a negative errno when the socket cannot be
// reached; neither changes what the agent does, so the result is not looked at.
void NotifyReady() { sd_notify(0, "READY=1"); }

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace agent::main
