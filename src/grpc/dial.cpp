#include "grpc/dial.h"

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

namespace agent::grpc {

common::Result<std::shared_ptr<::grpc::Channel>> Dial(const std::string& addr) {
  ::grpc::ChannelArguments args;
  // An http_proxy in the environment would otherwise be used even for loopback servers.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  // Channels with identical arguments would share one TCP connection through the global
  // subchannel pool; a pool of N connections must really be N.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // A send is one small unary call a second or less: the bandwidth-delay probe (a ping and its
  // timer on every data frame) tunes windows these calls never fill, and the library's own
  // retries would repeat calls the agent already repeats by its own rules.
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  auto channel = ::grpc::CreateCustomChannel(addr, ::grpc::InsecureChannelCredentials(), args);
  if (!channel) return common::Failure("cannot create a channel to " + addr);
  return channel;
}

bool Usable(::grpc::Channel& channel) {
  grpc_connectivity_state state = channel.GetState(false);
  return state != GRPC_CHANNEL_TRANSIENT_FAILURE && state != GRPC_CHANNEL_SHUTDOWN;
}

}  // namespace agent::grpc
