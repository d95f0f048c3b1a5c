#include "http/bare_metal.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <stdexcept>

#include "common/json_rules.h"
#include "config/config.h"
#include "grpc/heartbeat.h"
#include "grpc/proto_text.h"
#include "grpc/thirdpart.h"
#include "grpc/thirdpart_stats.h"
#include "http/json_body.h"
#include "http/push_body.h"
#include "http/upload_answer.h"
#include "http/upload_checks.h"
#include "log/log.h"

namespace agent::http {
namespace {

using Answer = nlohmann::ordered_json;  // keys are set in ascending byte order

constexpr int kRejected = 400;
constexpr UploadRejection kRelayFailed{110114, kUploadBadFormat.message};

Response rejected(UploadRejection rejection) {
  return Json(CompactJson(UploadAnswer(rejection)), kRejected);
}

// The answer to a body that could not be read whole, logged as "[http][<route>] get raw data
// error: <cause>"; nullopt when the body arrived whole.
std::optional<Response> unreadBody(const Request& request, const char* route) {
  if (!request.bodyError) return std::nullopt;
  log::ERRORF("[http][{}] get raw data error: {}", route, *request.bodyError);
  return rejected(kUploadBodyUnreadable);
}

// The "Count" of a heartbeat record ("Ip", "SessionId", "TimeStamp", "Count"), read as one JSON
// object (or null) by the shared rules; the first fault in document order. Only those members are
// kept of the body, so a large one costs no tree.
common::Result<int64_t> heartbeatCount(std::string_view body) {
  common::Result<common::Json> document =
      common::ParseMembers(body, {"Ip", "SessionId", "TimeStamp", "Count"});
  if (!document.ok()) return document.status();
  const common::Object in(*document);
  std::string text;
  int64_t timestamp = 0;
  int64_t count = 0;
  in.String("Ip", text);
  in.String("SessionId", text);
  in.Int64("TimeStamp", timestamp);
  in.Int64("Count", count);
  if (auto error = in.Error()) return common::Failure(error->message);
  return count;
}

// Checks that `body` reads as a plugin request record ("Ip", "SessionId", "AgentVersion").
common::Status checkPluginRequest(std::string_view body) {
  common::Result<common::Json> document = common::ParseMembers(body, {"Ip", "SessionId", "AgentVersion"});
  if (!document.ok()) return document.status();
  const common::Object in(*document);
  std::string text;
  for (const char* key : {"Ip", "SessionId", "AgentVersion"}) in.String(key, text);
  if (auto error = in.Error()) return common::Failure(error->message);
  return common::Status{};
}

std::string ownAddress(const char* suffix) { return config::Get()->ip + suffix; }

Response host(const Request&) { return Json(CompactJson(nlohmann::json(config::Get()->ip))); }

// The checks of a minihost's value: no metric-name pattern and no tag rule.
std::optional<UploadRejection> checkMiniHostValue(
    const orvex3::TransferRequest_MetricValue& value) {
  if (value.metric().empty() || value.endpoint().empty()) return kUploadNoMetricOrEndpoint;
  if (value.endpoint().find_first_of("\n|") != std::string::npos) return kUploadBadEndpoint;
  if (value.timestamp() < 1) return kUploadBadTimestamp;
  return std::nullopt;
}

// The answer record of "/upload": the code and message, the caller's session id and the number of
// values.
nlohmann::json uploadAnswer(const orvex3::TransferRequest& request, UploadRejection rejection) {
  return UploadAnswer(rejection, request.sessionid(),
                      static_cast<int64_t>(request.metricvalues_size()));
}

Response upload4MiniHost(const grpc::Upstream& up, Request& request) {
  if (auto unread = unreadBody(request, "Upload4MiniHost")) return std::move(*unread);
  common::Result<UploadBody> decoded =
      DecodeUploadBody(request.body, [&body = request.body](size_t read) { body.ReleaseRead(read); });
  request.body = RequestBody{};  // decoded: its memory goes before the values are sent
  if (!decoded.ok()) {
    log::ERRORF("[http][Upload4MiniHost] Invalid data Format: {}", decoded.message());
    return rejected(kUploadBadFormat);
  }
  orvex3::TransferRequest& transfer = *decoded->request;
  transfer.set_ip(ownAddress("-minihost"));

  for (int i = 0; i < transfer.metricvalues_size(); ++i) {
    if (decoded->firstAbsent == static_cast<size_t>(i)) {
      throw std::runtime_error(fmt::format("value record {} is null", i));
    }
    const auto& value = transfer.metricvalues(i);
    if (const auto rejection = checkMiniHostValue(value)) {
      log::ERRORF("[http][Upload4MiniHost]{}, check data failed, <nil>, data: {}",
                  transfer.sessionid(), grpc::SingleLineText(value));
      if (rejection->code == kUploadBadTimestamp.code) grpc::ThirdPartFailedNum().fetch_add(1);
      return Json(CompactJson(uploadAnswer(transfer, *rejection)), kRejected);
    }
  }

  grpc::ThirdPartResult sent = grpc::ThirdPartUpload(up, transfer, 0);
  if (!sent.status.ok()) {
    grpc::ThirdPartFailedNum().fetch_add(1);
    log::ERRORF("[Upload4MiniHost]{}, {} ThirdPartUpload failed, err: {}", transfer.sessionid(),
                transfer.ip(), sent.status.message());
    return Json(CompactJson(sent.record), kRejected);
  }
  return Json(CompactJson(uploadAnswer(transfer, kUploadDone)));
}

Response heartbeat4MiniHost(grpc::GrpcCache& pool, const Request& request) {
  if (auto unread = unreadBody(request, "Heartbeat4MiniHost")) return std::move(*unread);
  const common::Result<int64_t> count = heartbeatCount(request.body);
  if (!count.ok()) {
    log::ERRORF("[http][Heartbeat4MiniHost] Invalid data Format: {}", count.message());
    return rejected(kUploadBadFormat);
  }
  auto sent = grpc::MineHeartbeatAlive(pool, *count, ownAddress("-mini"));
  if (!sent.ok()) {
    log::ERRORF("[http][Heartbeat4MiniHost] Send heartbeat info failed, err: {}", sent.message());
    return rejected(kRelayFailed);
  }
  return Json(CompactJson(UploadAnswer(kUploadDone)));
}

// The watched processes as small hosts read them: each member left out when empty or 0, null for
// an empty list.
Answer processList(const orvex3::MonitorItemsResponse& reply) {
  if (reply.monitorprocesses_size() == 0) return nullptr;
  Answer list = Answer::array();
  for (const auto& process : reply.monitorprocesses()) {
    Answer item = Answer::object();
    if (!process.processname().empty()) item["ProcessName"] = process.processname();
    if (process.processtype() != 0) item["ProcessType"] = process.processtype();
    list.push_back(std::move(item));
  }
  return list;
}

Answer portList(const orvex3::MonitorItemsResponse& reply) {
  if (reply.monitorports_size() == 0) return nullptr;
  Answer list = Answer::array();
  for (const uint32_t port : reply.monitorports()) list.push_back(port);
  return list;
}

Response processCollectTask4MiniHost(grpc::GrpcCache& pool, const Request& request) {
  if (auto unread = unreadBody(request, "ProcessCollectTask4MiniHost")) return std::move(*unread);
  if (const common::Status checked = checkPluginRequest(request.body); !checked.ok()) {
    log::ERRORF("[http][ProcessCollectTask4MiniHost] Invalid data Format: {}", checked.message());
    return rejected(kUploadBadFormat);
  }
  auto items = grpc::MinePlugins(pool, ownAddress("-mini"));
  if (!items.ok()) {
    log::ERRORF("[http][ProcessCollectTask4MiniHost] Send heartbeat info failed, err: {}",
                items.message());
    return rejected(kRelayFailed);
  }
  const Answer answer = {{"Message", "ok"},
                         {"Port", portList(*items)},
                         {"Process", processList(*items)},
                         {"RetCode", 0}};
  return Json(CompactJson(answer));
}

// The rules as small hosts read them: members in record order, each left out when empty or 0.
Answer ruleSet(const orvex3::KernelLogConfResponse& reply) {
  Answer set = Answer::object();
  if (reply.klogconfs_size() > 0) {
    Answer rules = Answer::array();
    for (const auto& rule : reply.klogconfs()) {
      Answer item = Answer::object();
      if (rule.id() != 0) item["Id"] = rule.id();
      if (!rule.name().empty()) item["Name"] = rule.name();
      if (!rule.content().empty()) item["Content"] = rule.content();
      if (rule.modifytime() != 0) item["ModifyTime"] = rule.modifytime();
      if (!rule.shortname().empty()) item["ShortName"] = rule.shortname();
      rules.push_back(std::move(item));
    }
    set["KlogConfs"] = std::move(rules);
  }
  if (!reply.sessionid().empty()) set["SessionId"] = reply.sessionid();
  return set;
}

// The body is read but not decoded: any body asks for the rules of the fixed address "minihost".
Response kLogConfMiniHost(grpc::GrpcCache& pool, const Request& request) {
  if (auto unread = unreadBody(request, "KLogConfMiniHost")) return std::move(*unread);
  auto rules = grpc::MineKernelLogKeywords(pool, "minihost");
  if (!rules.ok()) {
    log::ERRORF("[http][KLogConfMiniHost] get raw data error: {}", rules.message());
    return rejected(kUploadBodyUnreadable);
  }
  const Answer answer = {{"DataSet", ruleSet(*rules)}, {"Message", "ok"}, {"RetCode", 0}};
  return Json(CompactJson(answer));
}

common::Result<uint16_t> portOf(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return common::Failure(fmt::format("invalid port \"{}\"", text));
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

void router4BareMetal(Router& engine, const BareMetalSources& sources) {
  engine.Handle("GET", "/host", host);
  engine.Handle("POST", "/upload", [&up = sources.upstream](Request& request) {
    return upload4MiniHost(up, request);
  });
  engine.Handle("POST", "/heartbeat", [&pool = sources.hbsPool](const Request& request) {
    return heartbeat4MiniHost(pool, request);
  });
  engine.Handle("POST", "/process", [&pool = sources.hbsPool](const Request& request) {
    return processCollectTask4MiniHost(pool, request);
  });
  engine.Handle("POST", "/klog", [&pool = sources.hbsPool](const Request& request) {
    return kLogConfMiniHost(pool, request);
  });
}

Limits BareMetalLimits(bool remoteAdmin) {
  // Small hosts reach this listener over the network: the own address's bounds, and the idle
  // connection closed after 600 s.
  Limits limits = OwnAddressLimits(remoteAdmin);
  limits.idleTimeout = std::chrono::seconds(600);
  return limits;
}

common::Result<ListenAddress> BareMetalAddress(const std::string& setting, int64_t listenPort) {
  const std::string_view text = setting;
  if (text.empty()) {
    return ListenAddress{kDefaultBareMetalAddress, static_cast<uint16_t>(listenPort)};
  }
  if (text.front() == '[') {  // "[v6]:port"
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) {
      return common::Failure(fmt::format("invalid address \"{}\"", text));
    }
    common::Result<uint16_t> port = portOf(text.substr(close + 2));
    if (!port.ok()) return port.status();
    return ListenAddress{std::string(text.substr(1, close - 1)), *port};
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    // An IPv4 address, or a bare IPv6 one: at the local API's port.
    return ListenAddress{setting, static_cast<uint16_t>(listenPort)};
  }
  common::Result<uint16_t> port = portOf(text.substr(colon + 1));
  if (!port.ok()) return port.status();
  return ListenAddress{std::string(text.substr(0, colon)), *port};
}

}  // namespace agent::http
