// The sink's gRPC services: orvex3.Transfer and orvex3.HeartBeater. Every call is logged as one
// JSON line (method, session id, ip, masked token, the request's fields, the outcome) after the
// controller's decision has been applied (delay, failure, invalid count).
#pragma once

#include <string>

#include "control.h"
#include "orvex3.grpc.pb.h"
#include "request_log.h"

namespace sink {

// What the services share; outlives the server.
struct SinkContext {
  Controller* controller = nullptr;
  RequestLog* log = nullptr;
  std::string token;  // when set, calls carrying another token fail with UNAUTHENTICATED
};

class TransferService final : public orvex3::Transfer::Service {
 public:
  explicit TransferService(SinkContext context) : ctx_(context) {}
  ::grpc::Status Update(::grpc::ServerContext* context, const orvex3::TransferRequest* request,
                        orvex3::TransferResponse* response) override;
  ::grpc::Status StringUpdate(::grpc::ServerContext* context,
                              const orvex3::TransferStringRequest* request,
                              orvex3::TransferStringResponse* response) override;

 private:
  SinkContext ctx_;
};

class HeartBeaterService final : public orvex3::HeartBeater::Service {
 public:
  explicit HeartBeaterService(SinkContext context) : ctx_(context) {}
  ::grpc::Status HeartbeatAlive(::grpc::ServerContext* context,
                                const orvex3::HeartbeatAliveRequest* request,
                                orvex3::HeartbeatAliveResponse* response) override;
  ::grpc::Status ReportVersion(::grpc::ServerContext* context,
                               const orvex3::ReportVersionRequest* request,
                               orvex3::ReportVersionResponse* response) override;
  ::grpc::Status MonitorItems(::grpc::ServerContext* context,
                              const orvex3::MonitorItemsRequest* request,
                              orvex3::MonitorItemsResponse* response) override;
  ::grpc::Status KernelLogConf(::grpc::ServerContext* context,
                               const orvex3::KernelLogConfRequest* request,
                               orvex3::KernelLogConfResponse* response) override;

 private:
  SinkContext ctx_;
};

}  // namespace sink
