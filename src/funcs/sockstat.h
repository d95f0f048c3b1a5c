// TCP socket-state collector.
#pragma once

#include "funcs/mappers.h"

namespace agent::funcs {

// Counts the host's TCP sockets by state (sys::SocketStatSummary), sets the
// sys_host_tcp_connection_count series (status "ESTAB", "TIME-WAIT", "CLOSE-WAIT") and returns
// sys.host.tcp.establish.count, sys.host.tcp.timewait.count and sys.host.tcp.closewait.count.
// A socket table that cannot be read is logged and gives an empty list.
CollectorResult SocketStatSummaryMetrics();

}  // namespace agent::funcs
