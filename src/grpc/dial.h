// Dialling of client connections to the transfer and heartbeat servers.
#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <string>

#include "grpc/error.h"

namespace agent::grpc {

// Dials `addr` (host, colon, port, given unchanged to the gRPC client as its target) without
// blocking: plaintext, no proxy even when the environment names one, and a subchannel of its own
// (channels never share a TCP connection), all other settings at their defaults. The connection
// is made in the background; the first call waits for it within its own deadline. Sets `err` and
// returns null only when no channel object could be made.
std::shared_ptr<::grpc::Channel> Dial(const std::string& addr, Error& err);

// True when the channel may carry another call: every connectivity state except transient
// failure and shutdown (a channel that went idle is still usable).
bool Usable(::grpc::Channel& channel);

}  // namespace agent::grpc
