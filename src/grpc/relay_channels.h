// Channels of the relayed sends (values that local programs and small hosts push through the
// agent), one per server address, made on first use and kept for the next sends.
//
// A channel made for every send would open and close one TCP connection per pushed request; at a
// few hundred requests a second the closed connections, each waiting out TIME_WAIT on this host,
// use up the local ports towards a server and further sends fail. A kept channel carries every
// send to its address over one HTTP/2 connection (gRPC reconnects it by itself when it drops).
//
// Thread-safe; HTTP request tasks call Get at the same time. The owner (the agent) keeps it for
// its whole life; a caller holds the returned channel only for its call.
#pragma once

#include <grpcpp/channel.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/status.h"

namespace agent::grpc {

class RelayChannels {
 public:
  // At most `maxAddresses` channels are kept; one more address drops one kept channel first
  // (calls in progress on it go on).
  explicit RelayChannels(size_t maxAddresses = 16) : maxAddresses_(maxAddresses) {}

  // The kept channel to `addr`, or a new one (see Dial) that is kept from now on. A kept channel
  // in transient failure or shut down is replaced. Fails as Dial does.
  common::Result<std::shared_ptr<::grpc::Channel>> Get(const std::string& addr);

  // Number of kept channels.
  size_t Size() const;

 private:
  const size_t maxAddresses_;
  mutable std::mutex mu_;  // guards channels_
  std::map<std::string, std::shared_ptr<::grpc::Channel>> channels_;
};

}  // namespace agent::grpc
