/*
 * Sends metric values to the transfer cluster in three ways and formats the log copies of requests
 * and responses. Update finds an address (the fixed one, or one from the name service) and borrows
 * a pooled connection. It then stamps the session id, ip and token, makes the call, closes the
 * connection and counts the values on success. UpdateGary and StringUpdate use a relay channel
 * instead and update no statistics. The span overloads wrap the caller's values in a
 * BorrowedRequest, so the request overloads can send them without copying. RequestText masks the
 * token, and responseJson bounds the server's texts.
 */
#include "grpc/transfer.h"

#include <google/protobuf/text_format.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>

#include "common/compact_json.h"
#include "common/json_rules.h"
#include "common/quote_prefix.h"
#include "config/config.h"
#include "grpc/dial.h"
#include "grpc/pool.h"
#include "grpc/proto_text.h"
#include "grpc/service_addr.h"
#include "grpc/session_id.h"
#include "grpc/status_text.h"
#include "grpc/transfer_stats.h"
#include "log/log.h"
#include "ns/ns.h"
#include "orvex3.grpc.pb.h"

namespace agent::grpc {
namespace {

using orvex3::TransferRequest_MetricValue;
using orvex3::TransferStringRequest_MetricValue;

// The deadline is absolute, so it is computed from the configured timeout at the start of each
// call.
void setDeadline(::grpc::ClientContext& ctx, const config::GlobalConfig& cfg) {
  ctx.set_deadline(std::chrono::system_clock::now() + config::TransferTimeout(cfg));
}

// Sets what every request carries: a fresh session id, this host's ip and the access token.
template <class Request>
void stamp(Request& request, const config::GlobalConfig& cfg) {
  // Overwrites whatever the request already carried, unlike the relayed uploads, which keep a
  // caller's session id and ip.
  request.set_sessionid(NewSessionId());
  request.set_ip(cfg.ip);
  request.set_token(config::TransferToken(cfg));
}

// A request that lends `values` to its repeated field for one call instead of copying them: the
// elements are added without ownership and taken back before the request is destroyed, so the
// field never deletes them. The values are only read (serialising sets their cached sizes, which
// are atomic), and they must outlive the request.
template <class Request, class Value>
class BorrowedRequest {
 public:
  explicit BorrowedRequest(std::span<const Value> values) {
    auto* field = request_.mutable_metricvalues();
    // The full count is reserved first, so the adds below never grow the array; an empty span
    // leaves an empty field.
    field->Reserve(static_cast<int>(values.size()));
    for (const Value& value : values) field->UnsafeArenaAddAllocated(const_cast<Value*>(&value));
  }
  ~BorrowedRequest() {
    auto* field = request_.mutable_metricvalues();
    // Members are destroyed after this body runs, so the borrowed elements leave the field before
    // request_ is destroyed; with no output array, they are removed, not deleted.
    field->UnsafeArenaExtractSubrange(0, field->size(), nullptr);
  }
  BorrowedRequest(const BorrowedRequest&) = delete;
  BorrowedRequest& operator=(const BorrowedRequest&) = delete;

  Request& get() { return request_; }

 private:
  Request request_;
};

// The response as the log shows it: a server's texts are outside data, so the line quotes a
// bounded prefix of a long one.
template <class Response>
std::string responseJson(const Response& response) {
  common::Json json;
  json["Total"] = response.total();
  json["Invalid"] = response.invalid();
  json["Latency"] = response.latency();
  json["Message"] = response.message();
  json["SessionId"] = response.sessionid();
  return common::QuotePrefix(common::CompactJson(json));
}

// Prints the token field as config::kMaskedToken.
class MaskedTokenPrinter : public google::protobuf::TextFormat::FastFieldValuePrinter {
 public:
  void PrintString(const std::string&,
                   google::protobuf::TextFormat::BaseTextGenerator* out) const override {
    // The field's value is ignored: the printer writes kMaskedToken in quotes, so the token
    // appears as any other string field would.
    out->PrintString(std::string("\"") + config::kMaskedToken + "\"");
  }
};

}  // namespace

common::Result<std::shared_ptr<::grpc::Channel>> RelayChannel(const Upstream& up,
                                                              const std::string& addr) {
  // Without a RelayChannels, each relayed send dials its own channel, which lives only as long as
  // the caller holds it.
  return up.relay != nullptr ? up.relay->Get(addr) : Dial(addr);
}

std::string TransferAddr(const Upstream& up, const config::GlobalConfig& cfg) {
  // A configured fixed address takes precedence; the name service is asked only when transfer.addr
  // is empty.
  if (!cfg.transfer.addr.empty()) return cfg.transfer.addr;
  return GetServiceAddr(up.names, ns::kTransferNs);
}

std::string ResponseJson(const orvex3::TransferResponse& response) { return responseJson(response); }

std::string RequestText(const orvex3::TransferRequest& request) {
  google::protobuf::TextFormat::Printer printer;
  // The masking printer is registered on the Token field only; every other field prints normally.
  printer.RegisterFieldValuePrinter(
      orvex3::TransferRequest::descriptor()->FindFieldByName("Token"), new MaskedTokenPrinter());
  return SingleLineText(request, printer);
}

// The log copy is built field by field, so the token is never part of it.
std::string formatTransferStringRequest(const orvex3::TransferStringRequest& request) {
  common::Json json;
  json["sessionid"] = request.sessionid();
  json["ip"] = request.ip();
  common::Json values = common::Json::array();
  for (const TransferStringRequest_MetricValue& value : request.metricvalues()) {
    common::Json item;
    item["metric"] = value.metric();
    item["endpoint"] = value.endpoint();
    item["tags"] = value.tags();
    item["value"] = value.value();
    item["timestamp"] = value.timestamp();
    values.push_back(std::move(item));
  }
  json["metricvalues"] = std::move(values);
  return common::CompactJson(json);
}

common::Status Update(const Upstream& up, std::span<const TransferRequest_MetricValue> values,
                      int retry) {
  // This check comes before the borrowed request is built, so an empty send reads no config and
  // does no lookup or dial.
  if (values.empty()) return {};
  BorrowedRequest<orvex3::TransferRequest, TransferRequest_MetricValue> request(values);
  return Update(up, request.get(), retry);
}

common::Status Update(const Upstream& up, orvex3::TransferRequest& request, int retry) {
  // The same check, for callers that pass a request directly.
  if (request.metricvalues().empty()) return {};
  const config::ConfigPtr cfg = config::Get();
  const std::string requested = TransferAddr(up, *cfg);
  if (requested.empty()) {
    log::ERROR("[grpc][Update] get transfer addr from zk failed:");
    return common::Failure("get transfer addr from zk failed");
  }

  ConnResult got = up.pool.GetOneConn(requested);
  if (!got.ok()) {
    log::ERRORF("[grpc][Update] connect to transfer failed, add:{}, error:{}\n", requested,
                got.message());
    return got.status();
  }
  // When the pool reports a pooledAddr, that address is the one logged; otherwise the requested
  // address is.
  const std::string& addr = got->pooledAddr.empty() ? requested : got->pooledAddr;
  // Only a connection that the pool newly created for this send is counted.
  if (got->created) NoteTransferConnCreated();

  ::grpc::ClientContext ctx;
  setDeadline(ctx, *cfg);
  // The request is stamped only after a connection is in hand, so a failed lookup or a pool
  // failure leaves the request unchanged.
  stamp(request, *cfg);
  if (retry == 0 && log::Enabled(log::Level::Debug)) {
    log::DEBUGF("[grpc][Update] request to transfer: {},body: {}", addr, RequestText(request));
  }

  orvex3::TransferResponse response;
  ::grpc::Status status =
      orvex3::Transfer::NewStub(got->conn->C())->Update(&ctx, request, &response);
  // Close is called right after the call and before the status is examined, so it runs on both the
  // success and the failure path.
  got->conn->Close();
  if (!status.ok()) {
    std::string err = StatusText(status);
    log::ERRORF("[grpc][Update] sender to transfer: {} failed: {}", addr, err);
    return common::Failure(std::move(err));
  }

  // This counts values, not requests, and includes any values the server reported invalid.
  TransferSuccessNum().fetch_add(request.metricvalues_size());
  TransferCurrentLatency().store(response.latency());
  RaiseMax(TransferMaxLatency(), response.latency());
  if (log::Enabled(log::Level::Debug)) {
    log::DEBUGF("[grpc][Update] response from transfer: {},body: {}", addr, responseJson(response));
  }
  return {};
}

common::Status UpdateGary(const Upstream& up, std::span<const TransferRequest_MetricValue> values) {
  BorrowedRequest<orvex3::TransferRequest, TransferRequest_MetricValue> request(values);
  return UpdateGary(up, request.get());
}

// Unlike Update, this has no empty check, takes no attempt number and updates no statistics; the
// request is logged at Info level on every call.
common::Status UpdateGary(const Upstream& up, orvex3::TransferRequest& request) {
  const config::ConfigPtr cfg = config::Get();
  const std::string addr = GetServiceAddr(up.names, ns::kTransferGray);
  if (addr.empty()) {
    log::ERROR("[grpc][UpdateGary] get transfer addr from zk failed:");
    return common::Failure("get UpdateGary addr from zk failed");
  }
  // Gray sends go through the same relay channel cache as the relayed uploads, keyed by the gray
  // address.
  const common::Result<std::shared_ptr<::grpc::Channel>> dialled = RelayChannel(up, addr);
  if (!dialled.ok()) {
    log::ERRORF("[grpc][UpdateGary] connection to transfer {} failed: {}", addr, dialled.message());
    return dialled.status();
  }
  // This is a reference into dialled, which stays alive for the rest of the function.
  const std::shared_ptr<::grpc::Channel>& channel = *dialled;

  ::grpc::ClientContext ctx;
  setDeadline(ctx, *cfg);
  stamp(request, *cfg);
  if (log::Enabled(log::Level::Info)) {
    log::INFOF("[grpc][UpdateGary] request to transfer: {},body: {}", addr, RequestText(request));
  }

  orvex3::TransferResponse response;
  ::grpc::Status status = orvex3::Transfer::NewStub(channel)->Update(&ctx, request, &response);
  if (!status.ok()) {
    std::string err = StatusText(status);
    log::ERRORF("[grpc][UpdateGary] sender to transfer: {} failed: {}", addr, err);
    return common::Failure(std::move(err));
  }
  if (log::Enabled(log::Level::Info)) {
    log::INFOF("[grpc][UpdateGary] response from transfer: {},body: {}", addr,
               responseJson(response));
  }
  return {};
}

common::Status StringUpdate(const Upstream& up,
                            std::span<const TransferStringRequest_MetricValue> values) {
  BorrowedRequest<orvex3::TransferStringRequest, TransferStringRequest_MetricValue> request(values);
  return StringUpdate(up, request.get());
}

// The same steps as UpdateGary, except that the address comes from TransferAddr and the call is
// the string RPC with its own response type.
common::Status StringUpdate(const Upstream& up, orvex3::TransferStringRequest& request) {
  const config::ConfigPtr cfg = config::Get();
  const std::string addr = TransferAddr(up, *cfg);
  if (addr.empty()) {
    log::ERROR("[grpc][StringUpdate] get transfer addr from zk failed:");
    return common::Failure("get transfer addr from zk failed");
  }
  const common::Result<std::shared_ptr<::grpc::Channel>> dialled = RelayChannel(up, addr);
  if (!dialled.ok()) {
    log::ERRORF("[grpc][StringUpdate] connection to transfer {} failed: {}", addr,
                dialled.message());
    return dialled.status();
  }
  const std::shared_ptr<::grpc::Channel>& channel = *dialled;

  ::grpc::ClientContext ctx;
  setDeadline(ctx, *cfg);
  stamp(request, *cfg);
  if (log::Enabled(log::Level::Info)) {
    log::INFOF("[grpc][StringUpdate] request to transfer: {},body: {}", addr,
               formatTransferStringRequest(request));
  }

  // This response is logged through the same responseJson template, so it needs the total,
  // invalid, latency, message and sessionid fields.
  orvex3::TransferStringResponse response;
  ::grpc::Status status =
      orvex3::Transfer::NewStub(channel)->StringUpdate(&ctx, request, &response);
  if (!status.ok()) {
    std::string err = StatusText(status);
    log::ERRORF("[grpc][StringUpdate] sender to transfer: {} failed: {}", addr, err);
    return common::Failure(std::move(err));
  }
  if (log::Enabled(log::Level::Info)) {
    log::INFOF("[grpc][StringUpdate] response from transfer: {},body: {}", addr,
               responseJson(response));
  }
  return {};
}

}  // namespace agent::grpc
