/*
 * Implements the heartbeat-server calls through one shared template: each public function supplies
 * its log lines, the stub method, a builder for the request and two formatters for the log copies
 * of request and response. The template checks out a heartbeat connection, counts it when it was
 * newly dialled, sets the deadline, builds the request with a new session id, makes the blocking
 * call and logs the outcome. A scoped Release hands the connection back on every return path after
 * the check-out. A failure carries either the pool's status unchanged or the text of the gRPC
 * status.
 */
#include "grpc/heartbeat.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <memory>
#include <utility>

#include "common/clock.h"
#include "common/compact_json.h"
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

// A server's answer as a log line shows it: outside data, so a bounded prefix of a long one.
std::string quoted(std::string text) { return common::QuotePrefix(text); }

// The JSON form of a request: field names as keys, empty and zero fields left out.
void putText(common::Json& json, const char* key, const std::string& value) {
  // Empty strings are left out, so a request without a session id shows no SessionId key.
  if (!value.empty()) json[key] = value;
}
void putNumber(common::Json& json, const char* key, int64_t value) {
  // Zero is left out too: a Count of 0 does not appear in the logged JSON.
  if (value != 0) json[key] = value;
}

// Used only for the debug log line; the message sent is the protobuf request itself.
std::string aliveRequestJson(const orvex3::HeartbeatAliveRequest& request) {
  common::Json json = common::Json::object();
  putText(json, "Ip", request.ip());
  putText(json, "SessionId", request.sessionid());
  putNumber(json, "TimeStamp", request.timestamp());
  putNumber(json, "Count", request.count());
  return common::CompactJson(json);
}

// Same shape as the alive request's JSON, but with no Count key.
std::string klogRequestJson(const orvex3::KernelLogConfRequest& request) {
  common::Json json = common::Json::object();
  putText(json, "Ip", request.ip());
  putText(json, "SessionId", request.sessionid());
  putNumber(json, "TimeStamp", request.timestamp());
  return common::CompactJson(json);
}


// Releases a checked-out connection when the call's frame ends, on every path.
struct Release {
  GrpcConnPtr conn;
  // Close either hands the connection back to its pool or drops an unusable channel. A Release
  // exists only after a successful check-out, so conn is never null here.
  ~Release() { conn->Close(); }
};

// How one call shows in the log.
struct CallLines {
  const char* caller;  // names the request, response and connection-failure lines
  const char* failed;  // the failure line up to the server address
  log::Level answered; // level of the response line
};

// A pointer to a generated blocking stub method taking (context, request, response), so one
// template serves all four calls.
template <class Request, class Response>
using StubMethod = ::grpc::Status (Stub::*)(::grpc::ClientContext*, const Request&, Response*);

// The frame every heartbeat call shares: check a connection out of `pool` (a failure is logged
// and returned as the pool gave it), count a new one, give the call a deadline of
// heartbeat.timeout, build the request (`build`, given the session id), log it as
// `requestText` gives it, call `method`, log the result and release the connection.
template <class Request, class Response, class Build, class RequestText, class ResponseText>
common::Result<Response> call(GrpcCache& pool, const CallLines& lines,
                              StubMethod<Request, Response> method, Build build,
                              RequestText requestText, ResponseText responseText) {
  // The heartbeat pool picks the server on the hash ring; its failure status is returned as it is.
  ConnResult got = pool.GetOneHbsConn();
  if (!got.ok()) {
    log::ERRORF("[grpc][{}] get connection to hbs failed: {}", lines.caller, got.message());
    return got.status();
  }
  // Counted before the call is made, so a freshly dialled connection whose call then fails still
  // counts as created.
  if (got->created) NoteHbsConnCreated();
  // From here on every return, including the failed-call one, releases the connection when the
  // frame ends.
  const Release release{got->conn};
  const std::string& addr = got->conn->addr();

  ::grpc::ClientContext ctx;
  // The deadline is taken from the current config on each call, so a changed timeout applies from
  // the next call on.
  ctx.set_deadline(std::chrono::system_clock::now() + config::HeartbeatTimeout(*config::Get()));
  // The session id is made fresh for this call and handed to the builder, which places it in the
  // request.
  const Request request = build(NewSessionId());
  // The request text is formatted only when debug logging is on.
  if (log::Enabled(log::Level::Debug)) {
    log::Write(log::Level::Debug, fmt::format("[grpc][{}] request to hbs {},body: {}",
                                              lines.caller, addr, requestText(request)));
  }
  Response response;
  // A new stub over the checked-out channel; declared after release, it is destroyed before the
  // connection is released.
  const std::unique_ptr<Stub> stub = orvex3::HeartBeater::NewStub(got->conn->C());
  const ::grpc::Status status = ((*stub).*method)(&ctx, request, &response);
  if (!status.ok()) {
    // The same text is written to the log and returned as the failure's message.
    std::string err = StatusText(status);
    log::ERRORF("{}{} failed: {}", lines.failed, addr, err);
    return common::Failure(std::move(err));
  }
  // The answer shows at Info for the alive, plugin and kernel-log calls and only at Debug for
  // ReportVersion.
  if (log::Enabled(lines.answered)) {
    // quoted cuts a long answer to a bounded prefix before it is logged.
    log::Write(lines.answered, fmt::format("[grpc][{}] response from hbs {},body: {}", lines.caller,
                                           addr, quoted(responseText(response))));
  }
  return response;
}

// The single-line text form of any message, used on both sides of ReportVersion and MinePlugins.
std::string protoText(const google::protobuf::Message& message) { return SingleLineText(message); }

}  // namespace

std::string formatAgentAliveResponse(const orvex3::HeartbeatAliveResponse& response) {
  // Unlike the request JSON, every field is written, with zeros and empty strings included.
  common::Json json;
  json["Ip"] = response.ip();
  json["Count"] = response.count();
  json["TimeStamp"] = response.timestamp();
  return common::CompactJson(json);
}

std::string formatKlogResponse(const orvex3::KernelLogConfResponse& response) {
  common::Json items = common::Json::array();
  // Each conf becomes one object, in response order; a response with no confs gives "Items":[].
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
  return common::CompactJson(json);
}

common::Result<orvex3::HeartbeatAliveResponse> MineHeartbeatAlive(GrpcCache& pool, int64_t count,
                                                                 const std::string& ip) {
  // The failure prefix ends in a blank so that the server address follows it directly in the line.
  static constexpr CallLines kLines{"MineHeartbeatAlive",
                                    "[grpc][MineHeartbeatAlive]get response from hbs ",
                                    log::Level::Info};
  // The builder captures ip, count and pool by reference; it runs inside call, before this
  // function returns.
  return call(
      pool, kLines, &Stub::HeartbeatAlive,
      [&](std::string session) {
        orvex3::HeartbeatAliveRequest request;
        request.set_ip(ip);
        request.set_sessionid(std::move(session));
        // Unix seconds from the pool's clock, read when the request is built, after the check-out.
        request.set_timestamp(pool.clock().UnixSeconds());
        request.set_count(count);
        return request;
      },
      aliveRequestJson, formatAgentAliveResponse);
}

common::Status ReportVersion(GrpcCache& pool, const std::string& ip, const std::string& version) {
  static constexpr CallLines kLines{"ReportVersion", "[grpc][ReportVersion] report version to hbs ",
                                    log::Level::Debug};
  // Only the status is kept; the answer is dropped once it has been logged.
  return call(
             pool, kLines, &Stub::ReportVersion,
             [&](std::string session) {
               orvex3::ReportVersionRequest request;
               request.set_ip(ip);
               request.set_version(version);
               request.set_sessionid(std::move(session));
               return request;
             },
             protoText, protoText)
      .status();
}

common::Result<orvex3::MonitorItemsResponse> MinePlugins(GrpcCache& pool, const std::string& ip) {
  static constexpr CallLines kLines{"MinePlugins", "[grpc][MinePlugins] sync my plugins from hbs ",
                                    log::Level::Info};
  return call(
      pool, kLines, &Stub::MonitorItems,
      [&](std::string session) {
        orvex3::MonitorItemsRequest request;
        request.set_ip(ip);
        request.set_sessionid(std::move(session));
        return request;
      },
      protoText, protoText);
}

common::Result<orvex3::KernelLogConfResponse> MineKernelLogKeywords(GrpcCache& pool,
                                                                   const std::string& ip) {
  static constexpr CallLines kLines{"MineKernelLogKeywords",
                                    "[grpc][MineKernelLogKeywords] get response from hbs ",
                                    log::Level::Info};
  return call(
      pool, kLines, &Stub::KernelLogConf,
      [&](std::string session) {
        orvex3::KernelLogConfRequest request;
        request.set_ip(ip);
        request.set_sessionid(std::move(session));
        // Stamped when the request is built, just as the alive request is.
        request.set_timestamp(pool.clock().UnixSeconds());
        return request;
      },
      klogRequestJson, formatKlogResponse);
}

}  // namespace agent::grpc
