#include "grpc/heartbeat.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <memory>
#include <utility>

#include "common/clock.h"
#include "common/json_rules.h"
#include "common/quote_prefix.h"
#include "config/config.h"
#include "grpc/proto_text.h"
#include "grpc/session_id.h"
#include "grpc/status_text.h"
#include "log/log.h"
#include "orvex3.grpc.pb.h"

namespace agent::grpc {
namespace {

using Stub = orvex3::HeartBeater::Stub;

std::string compact(const common::Json& json) {
  return json.dump(-1, ' ', false, common::Json::error_handler_t::replace);
}

// A server's answer as a log line shows it: outside data, so a bounded prefix of a long one.
std::string quoted(std::string text) { return common::QuotePrefix(text); }

// The JSON form of a request: field names as keys, empty and zero fields left out.
void putText(common::Json& json, const char* key, const std::string& value) {
  if (!value.empty()) json[key] = value;
}
void putNumber(common::Json& json, const char* key, int64_t value) {
  if (value != 0) json[key] = value;
}

std::string aliveRequestJson(const orvex3::HeartbeatAliveRequest& request) {
  common::Json json = common::Json::object();
  putText(json, "Ip", request.ip());
  putText(json, "SessionId", request.sessionid());
  putNumber(json, "TimeStamp", request.timestamp());
  putNumber(json, "Count", request.count());
  return compact(json);
}

std::string klogRequestJson(const orvex3::KernelLogConfRequest& request) {
  common::Json json = common::Json::object();
  putText(json, "Ip", request.ip());
  putText(json, "SessionId", request.sessionid());
  putNumber(json, "TimeStamp", request.timestamp());
  return compact(json);
}

int64_t unixNow() { return common::RealClock().UnixSeconds(); }

// Releases a checked-out connection when the call's frame ends, on every path.
struct Release {
  GrpcConnPtr conn;
  ~Release() { conn->Close(); }
};

// The frame every heartbeat call shares: check a connection out of `pool` (a failure is logged
// under `caller` and returned as the pool gave it), count a new one, give the call a deadline of
// heartbeat.timeout, run `call`(context, stub, server address) and release the connection.
// `call` builds the request, logs it, calls and logs the result; the frame returns what it
// returns.
template <class Call>
auto withHbsConn(GrpcCache& pool, const char* caller, Call&& call)
    -> decltype(call(std::declval<::grpc::ClientContext&>(), std::declval<Stub&>(),
                     std::declval<const std::string&>())) {
  ConnResult got = pool.GetOneHbsConn();
  if (!got.ok()) {
    log::ERRORF("[grpc][{}] get connection to hbs failed: {}", caller, got.message());
    return got.status();
  }
  if (got->created) NoteHbsConnCreated();
  const Release release{got->conn};

  ::grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + config::HeartbeatTimeout(*config::Get()));
  const std::unique_ptr<Stub> stub = orvex3::HeartBeater::NewStub(got->conn->C());
  return call(ctx, *stub, got->conn->addr());
}

}  // namespace

std::string formatAgentAliveResponse(const orvex3::HeartbeatAliveResponse& response) {
  common::Json json;
  json["Ip"] = response.ip();
  json["Count"] = response.count();
  json["TimeStamp"] = response.timestamp();
  return compact(json);
}

std::string formatKlogResponse(const orvex3::KernelLogConfResponse& response) {
  common::Json items = common::Json::array();
  for (const orvex3::KernelLogConfResponse_KlogConf& conf : response.klogconfs()) {
    common::Json item;
    item["Id"] = conf.id();
    item["Name"] = conf.name();
    item["Content"] = conf.content();
    item["ShortName"] = conf.shortname();
    items.push_back(std::move(item));
  }
  common::Json json;
  json["Items"] = std::move(items);
  json["SessionId"] = response.sessionid();
  return compact(json);
}

common::Result<orvex3::HeartbeatAliveResponse> MineHeartbeatAlive(GrpcCache& pool, int64_t count,
                                                                 const std::string& ip) {
  return withHbsConn(
      pool, "MineHeartbeatAlive",
      [&](::grpc::ClientContext& ctx, Stub& stub,
          const std::string& addr) -> common::Result<orvex3::HeartbeatAliveResponse> {
        orvex3::HeartbeatAliveRequest request;
        request.set_ip(ip);
        request.set_sessionid(NewSessionId());
        request.set_timestamp(unixNow());
        request.set_count(count);
        if (log::Enabled(log::Level::Debug)) {
          log::DEBUGF("[grpc][MineHeartbeatAlive] request to hbs {},body: {}", addr,
                      aliveRequestJson(request));
        }
        orvex3::HeartbeatAliveResponse response;
        const ::grpc::Status status = stub.HeartbeatAlive(&ctx, request, &response);
        if (!status.ok()) {
          std::string err = StatusText(status);
          log::ERRORF("[grpc][MineHeartbeatAlive]get response from hbs {} failed: {}", addr, err);
          return common::Failure(std::move(err));
        }
        if (log::Enabled(log::Level::Info)) {
          log::INFOF("[grpc][MineHeartbeatAlive] response from hbs {},body: {}", addr,
                     quoted(formatAgentAliveResponse(response)));
        }
        return response;
      });
}

common::Status ReportVersion(GrpcCache& pool, const std::string& ip, const std::string& version) {
  return withHbsConn(
      pool, "ReportVersion",
      [&](::grpc::ClientContext& ctx, Stub& stub, const std::string& addr) -> common::Status {
        orvex3::ReportVersionRequest request;
        request.set_ip(ip);
        request.set_version(version);
        request.set_sessionid(NewSessionId());
        if (log::Enabled(log::Level::Debug)) {
          log::DEBUGF("[grpc][ReportVersion] request to hbs {},body: {}", addr,
                      SingleLineText(request));
        }
        orvex3::ReportVersionResponse response;
        const ::grpc::Status status = stub.ReportVersion(&ctx, request, &response);
        if (!status.ok()) {
          std::string err = StatusText(status);
          log::ERRORF("[grpc][ReportVersion] report version to hbs {} failed: {}", addr, err);
          return common::Failure(std::move(err));
        }
        if (log::Enabled(log::Level::Debug)) {
          log::DEBUGF("[grpc][ReportVersion] response from hbs {},body: {}", addr,
                      quoted(SingleLineText(response)));
        }
        return {};
      });
}

common::Result<orvex3::MonitorItemsResponse> MinePlugins(GrpcCache& pool, const std::string& ip) {
  return withHbsConn(
      pool, "MinePlugins",
      [&](::grpc::ClientContext& ctx, Stub& stub,
          const std::string& addr) -> common::Result<orvex3::MonitorItemsResponse> {
        orvex3::MonitorItemsRequest request;
        request.set_ip(ip);
        request.set_sessionid(NewSessionId());
        if (log::Enabled(log::Level::Debug)) {
          log::DEBUGF("[grpc][MinePlugins] request to hbs {},body: {}", addr,
                      SingleLineText(request));
        }
        orvex3::MonitorItemsResponse response;
        const ::grpc::Status status = stub.MonitorItems(&ctx, request, &response);
        if (!status.ok()) {
          std::string err = StatusText(status);
          log::ERRORF("[grpc][MinePlugins] sync my plugins from hbs {} failed: {}", addr, err);
          return common::Failure(std::move(err));
        }
        if (log::Enabled(log::Level::Info)) {
          log::INFOF("[grpc][MinePlugins] response from hbs {},body: {}", addr,
                     quoted(SingleLineText(response)));
        }
        return response;
      });
}

common::Result<orvex3::KernelLogConfResponse> MineKernelLogKeywords(GrpcCache& pool,
                                                                   const std::string& ip) {
  return withHbsConn(
      pool, "MineKernelLogKeywords",
      [&](::grpc::ClientContext& ctx, Stub& stub,
          const std::string& addr) -> common::Result<orvex3::KernelLogConfResponse> {
        orvex3::KernelLogConfRequest request;
        request.set_ip(ip);
        request.set_sessionid(NewSessionId());
        request.set_timestamp(unixNow());
        if (log::Enabled(log::Level::Debug)) {
          log::DEBUGF("[grpc][MineKernelLogKeywords] request to hbs {},body: {}", addr,
                      klogRequestJson(request));
        }
        orvex3::KernelLogConfResponse response;
        const ::grpc::Status status = stub.KernelLogConf(&ctx, request, &response);
        if (!status.ok()) {
          std::string err = StatusText(status);
          log::ERRORF("[grpc][MineKernelLogKeywords] get response from hbs {} failed: {}", addr,
                      err);
          return common::Failure(std::move(err));
        }
        if (log::Enabled(log::Level::Info)) {
          log::INFOF("[grpc][MineKernelLogKeywords] response from hbs {},body: {}", addr,
                     quoted(formatKlogResponse(response)));
        }
        return response;
      });
}

}  // namespace agent::grpc
