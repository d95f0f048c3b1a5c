// Dialling of client connections to the transfer and heartbeat servers.
#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <string>

#include "common/status.h"

namespace agent::grpc {

// Dials `addr` (host, colon, port, given unchanged to the gRPC client as its target) without
// blocking: plaintext, no proxy even when the environment names one, and a subchannel of its own
// (channels never share a TCP connection), all other settings at their defaults. The connection
// is made in the background; the first call waits for it within its own deadline. Fails only
// when no channel object could be made; the channel is never null otherwise.
common::Result<std::shared_ptr<::grpc::Channel>> Dial(const std::string& addr);

// True when the channel may carry another call: every connectivity state except transient
// failure and shutdown (a channel that went idle is still usable).
bool Usable(::grpc::Channel& channel);

}  // namespace agent::grpc
