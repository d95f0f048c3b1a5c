/*
 * Implements the sink's transfer and heartbeat gRPC methods. Each method builds a JSON line from
 * its request and passes it to handle. handle asks the Controller for a decision, sleeps for any
 * delay, checks the token, and lets the method's lambda fill the response only when the call
 * succeeds. It then writes the line, with its outcome, to the RequestLog. The two transfer methods
 * share addValues and fillTransferResponse. The heartbeat methods pass a null token, which skips
 * the token check.
 */
#include "services.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace sink {
namespace {

using Clock = std::chrono::steady_clock;

// time holds wall-clock seconds from std::time. Because Json is ordered_json, keys appear in the
// log in the order they are inserted here.
Json header(const std::string& method, const std::string& sessionId, const std::string& ip) {
  Json line;
  line["time"] = static_cast<int64_t>(std::time(nullptr));
  line["method"] = method;
  line["session_id"] = sessionId;
  line["ip"] = ip;
  return line;
}

// An empty token is logged as an empty string and any other token as the mask. The log shows
// whether a token was sent without showing its value.
std::string masked(const std::string& token) { return token.empty() ? "" : kMaskedToken; }

// One call: apply the controller's decision and the token check, let `answer` fill the response
// when the call succeeds, then write `line` with the outcome. `token` is null for calls that
// carry none.
template <class Answer>
::grpc::Status handle(const SinkContext& ctx, const std::string& method, Json line,
                      const std::string* token, Answer answer) {
  // start is taken before Decide and the sleep, so the measured time includes the delay. With
  // delay-ms=200 and no latency setting, the reported latency is at least 200.
  const auto start = Clock::now();
  Decision decision = ctx.controller->Decide(method);
  if (decision.delayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(decision.delayMs));
    line["delay_ms"] = decision.delayMs;
  }
  ::grpc::Status status = ::grpc::Status::OK;
  // The token is compared only when the sink was given an expected token. A rejected token takes
  // precedence over a commanded failure. Decide has already run by this point, so the rejected
  // call still uses one of the "next N calls fail".
  if (token != nullptr) {
    line["token"] = masked(*token);
    if (!ctx.token.empty() && *token != ctx.token) {
      status = ::grpc::Status(::grpc::StatusCode::UNAUTHENTICATED, "sink: token rejected");
    }
  }
  if (status.ok() && decision.fail) {
    status = ::grpc::Status(decision.failCode, "sink: failing on command");
  }
  if (status.ok()) {
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // The answer lambda runs only on success, so a failed call returns an empty response.
    answer(decision.behaviour, static_cast<int64_t>(elapsedMs), line);
    line["result"] = "ok";
  } else {
    line["result"] = "failed";
    // The status code is logged as its integer value.
    line["code"] = static_cast<int>(status.error_code());
  }
  ctx.log->Write(line);
  return status;
}

template <class Response>
void fillTransferResponse(const Behaviour& b, int64_t elapsedMs, int64_t total,
                          const std::string& sessionId, Response* response, Json& line) {
  response->set_total(total);
  // invalid is capped at the number of values sent, so invalid=5 with 3 values reports 3. latency
  // falls back to the measured milliseconds when none is set.
  response->set_invalid(std::min(b.invalid, total));
  response->set_latency(b.latency.value_or(elapsedMs));
  response->set_message("ok");
  response->set_sessionid(sessionId);
  line["invalid"] = response->invalid();
  line["latency"] = response->latency();
}

template <class Values, class ValueJson>
void addValues(const RequestLog& log, const Values& values, Json& line, ValueJson toJson) {
  // count is always recorded; the value list is added only when the log is set to include values.
  line["count"] = values.size();
  if (!log.WithValues()) return;
  Json list = Json::array();
  for (const auto& value : values) list.push_back(toJson(value));
  line["values"] = std::move(list);
}

}  // namespace

::grpc::Status TransferService::Update(::grpc::ServerContext*,
                                       const orvex3::TransferRequest* request,
                                       orvex3::TransferResponse* response) {
  Json line = header("Update", request->sessionid(), request->ip());
  addValues(*ctx_.log, request->metricvalues(), line, [](const auto& v) {
    return Json{{"metric", v.metric()},   {"endpoint", v.endpoint()},
                {"tags", v.tags()},       {"value", v.value()},
                {"timestamp", v.timestamp()}, {"type", v.metrictype()},
                {"frequency", v.frequency()}};
  });
  // total is the number of values in the request and is echoed back as the response's total.
  const int64_t total = request->metricvalues_size();
  return handle(ctx_, "Update", std::move(line), &request->token(),
                [&](const Behaviour& b, int64_t elapsedMs, Json& out) {
                  fillTransferResponse(b, elapsedMs, total, request->sessionid(), response, out);
                });
}

::grpc::Status TransferService::StringUpdate(::grpc::ServerContext*,
                                             const orvex3::TransferStringRequest* request,
                                             orvex3::TransferStringResponse* response) {
  Json line = header("StringUpdate", request->sessionid(), request->ip());
  addValues(*ctx_.log, request->metricvalues(), line, [](const auto& v) {
    return Json{{"metric", v.metric()}, {"endpoint", v.endpoint()}, {"tags", v.tags()},
                {"value", v.value()},   {"timestamp", v.timestamp()}};
  });
  const int64_t total = request->metricvalues_size();
  return handle(ctx_, "StringUpdate", std::move(line), &request->token(),
                [&](const Behaviour& b, int64_t elapsedMs, Json& out) {
                  fillTransferResponse(b, elapsedMs, total, request->sessionid(), response, out);
                });
}

::grpc::Status HeartBeaterService::HeartbeatAlive(::grpc::ServerContext*,
                                                  const orvex3::HeartbeatAliveRequest* request,
                                                  orvex3::HeartbeatAliveResponse* response) {
  Json line = header("HeartbeatAlive", request->sessionid(), request->ip());
  line["timestamp"] = request->timestamp();
  line["count"] = request->count();
  // Heartbeat calls pass a null token, so only the controller's decision can make them fail.
  return handle(ctx_, "HeartbeatAlive", std::move(line), nullptr,
                [&](const Behaviour&, int64_t, Json&) {
                  response->set_ip(request->ip());
                  response->set_count(request->count());
                  // The returned timestamp is the sink's current time, not the request's
                  // timestamp.
                  response->set_timestamp(static_cast<int64_t>(std::time(nullptr)));
                });
}

::grpc::Status HeartBeaterService::ReportVersion(::grpc::ServerContext*,
                                                 const orvex3::ReportVersionRequest* request,
                                                 orvex3::ReportVersionResponse* response) {
  Json line = header("ReportVersion", request->sessionid(), request->ip());
  line["version"] = request->version();
  return handle(ctx_, "ReportVersion", std::move(line), nullptr,
                [&](const Behaviour&, int64_t, Json&) {
                  response->set_sessionid(request->sessionid());
                });
}

::grpc::Status HeartBeaterService::MonitorItems(::grpc::ServerContext*,
                                                const orvex3::MonitorItemsRequest* request,
                                                orvex3::MonitorItemsResponse* response) {
  Json line = header("MonitorItems", request->sessionid(), request->ip());
  return handle(ctx_, "MonitorItems", std::move(line), nullptr,
                [&](const Behaviour& b, int64_t, Json&) {
                  // The lists come from the settings in force for this call, so rewriting the
                  // control file changes the next MonitorItems reply.
                  for (uint32_t port : b.monitorPorts) response->add_monitorports(port);
                  for (const std::string& name : b.monitorProcesses) {
                    response->add_monitorprocesses()->set_processname(name);
                  }
                  response->set_sessionid(request->sessionid());
                });
}

::grpc::Status HeartBeaterService::KernelLogConf(::grpc::ServerContext*,
                                                 const orvex3::KernelLogConfRequest* request,
                                                 orvex3::KernelLogConfResponse* response) {
  Json line = header("KernelLogConf", request->sessionid(), request->ip());
  line["timestamp"] = request->timestamp();
  return handle(ctx_, "KernelLogConf", std::move(line), nullptr,
                [&](const Behaviour&, int64_t, Json&) {
                  response->set_sessionid(request->sessionid());
                });
}

}  // namespace sink
