/*
 * Forwards a caller's ready-made transfer request through one routine, relay, which a Variant
 * parameterises for the main or the gray cluster. relay first builds the result record and returns
 * early for a request without values. It then finds the address and gets a relay channel, fills in
 * a missing ip and session id, and refuses a request without a token. call sends the request and
 * updates the chosen statistics; judgeAnswer then turns the server's invalid count into record
 * counts, a message and a status. The two variants differ in their address source, key spellings,
 * return codes and counter set.
 */
#include "grpc/thirdpart.h"

#include <fmt/format.h>
#include <grpcpp/client_context.h>

#include <atomic>
#include <chrono>
#include <optional>

#include "config/config.h"
#include "grpc/dial.h"
#include "grpc/service_addr.h"
#include "grpc/session_id.h"
#include "grpc/status_text.h"
#include "grpc/thirdpart_stats.h"
#include "grpc/transfer_stats.h"
#include "log/log.h"
#include "ns/ns.h"
#include "orvex3.grpc.pb.h"

namespace agent::grpc {
namespace {

constexpr const char* kNoAddrMessage = "get transfer addr from zk failed";
constexpr const char* kEmptyTokenMessage = "Third part request token is empty";

// Holds references into one process-wide set of counters, so each store made through it changes
// the shared statistics.
struct Statistics {
  std::atomic<int64_t>& success;
  std::atomic<int64_t>& currentLatency;
  std::atomic<int64_t>& maxLatency;
  std::atomic<int64_t>& invalidPoints;
};

// What tells the two variants apart.
struct Variant {
  const char* tag;         // "[grpc][...]" of every log line
  bool gray;               // address from `transfergray`, no return codes, gray statistics
  const char* sessionKey;  // "SessionId" / "SessionID"
  const char* zeroKey;     // the count the record starts at 0: "Valid" / "Invalid"
  const char* noAddrLog;   // logged when no address is known
  const char* noAddrError;  // the error returned then
};

constexpr Variant kMain{"[grpc][ThirdPartUpdate]", false, "SessionId", "Valid",
                        "[grpc][ThirdPartUpdate] get transfer addr from zk failed:",
                        "get transfer addr from zk failed"};
constexpr Variant kGray{"[grpc][ThirdPartGaryUpload]", true, "SessionID", "Invalid",
                        "[grpc][ThirdPartGaryUpload] get transfer addr from zk failed",
                        "get UpdateGary addr from zk failed"};

// Picks the gray or the main counters, returning references to them, never copies.
Statistics statistics(const Variant& v) {
  if (v.gray) {
    return {ThirdPartGraySuccessNum(), ThirdPartGrayCurrentLatency(), ThirdPartGrayMaxLatency(),
            ThirdPartGrayInvalidPoints()};
  }
  return {ThirdPartSuccessNum(), ThirdPartCurrentLatency(), ThirdPartMaxLatency(),
          ThirdPartInvalidPoints()};
}

// Sets "Message" and, for the main variant, "RetCode".
void setOutcome(ThirdPartResult& out, const Variant& v, const std::string& message,
                std::optional<int> code) {
  // "Message" is set for both variants; the gray one never gets a "RetCode", even when a code is
  // passed.
  out.record["Message"] = message;
  if (code && !v.gray) out.record["RetCode"] = *code;
}

std::string totalsText(int64_t total, int64_t invalid) {
  return fmt::format("points total:{},invalid num:{}", total, invalid);
}

// Fills the record from a successful answer: the counts, and for an answer in which every value
// is invalid the failure.
void judgeAnswer(ThirdPartResult& out, const Variant& v, int64_t n,
                 const orvex3::TransferResponse& response) {
  // Example with n = 10 values sent. With k = 0, Valid is 10. With k = 10, the main variant fails
  // with "points total:10,invalid num:10" (the gray one names response.total()). With k = 3, Valid
  // is 7, Invalid is 3, the Message names the server's total, and the status stays ok.
  const int64_t k = response.invalid();
  if (k < 1) {
    out.record["Valid"] = n;
    return;
  }
  // A store, not an add: the counter keeps only the latest nonzero invalid count.
  statistics(v).invalidPoints.store(k);
  out.record["Invalid"] = k;
  if (k == n) {
    // The main variant names the values it sent, the gray one the server's total.
    const std::string text = totalsText(v.gray ? response.total() : n, k);
    setOutcome(out, v, text, kRetAllInvalid);
    out.status = common::Failure(text);
    return;
  }
  out.record["Valid"] = n - k;
  out.record["Message"] = totalsText(response.total(), k);
}

// Sends the request on `channel` (already dialled to `addr`) and fills the record.
void call(ThirdPartResult& out, const Variant& v, const std::shared_ptr<::grpc::Channel>& channel,
          const std::string& addr, const orvex3::TransferRequest& request, int retry,
          const config::GlobalConfig& cfg) {
  ::grpc::ClientContext ctx;
  // The deadline is absolute, counted from this moment with the configured transfer timeout.
  ctx.set_deadline(std::chrono::system_clock::now() + config::TransferTimeout(cfg));
  if (retry == 0 && log::Enabled(log::Level::Info)) {
    log::INFOF("{} request to transfer: {},body: {}", v.tag, addr, RequestText(request));
  }
  orvex3::TransferResponse response;
  // A new stub is made on the given channel for each call; only the channel is reused across
  // calls.
  const ::grpc::Status status = orvex3::Transfer::NewStub(channel)->Update(&ctx, request, &response);
  if (!status.ok()) {
    std::string err = StatusText(status);
    log::ERRORF("{} sender to transfer: {} failed: {}", v.tag, addr, err);
    setOutcome(out, v, err, kRetCallFailed);
    out.status = common::Failure(std::move(err));
    return;
  }
  const int64_t n = request.metricvalues_size();
  const Statistics stats = statistics(v);
  // This counts every value sent, including values the server reports invalid, and it does so
  // before judgeAnswer may turn an all-invalid answer into a failure.
  stats.success.fetch_add(n);
  stats.currentLatency.store(response.latency());
  RaiseMax(stats.maxLatency, response.latency());
  if (log::Enabled(log::Level::Info)) {
    log::INFOF("{} response from transfer: {},body: {}", v.tag, addr, ResponseJson(response));
  }
  judgeAnswer(out, v, n, response);
}

ThirdPartResult relay(const Upstream& up, orvex3::TransferRequest& request, int retry,
                      const Variant& v) {
  ThirdPartResult out;
  // These keys are set before any check, so every early return still answers with them; the
  // session id is read before an empty one is filled in below, so the record keeps the caller's.
  out.record["Total"] = static_cast<int64_t>(request.metricvalues_size());
  out.record[v.zeroKey] = 0;
  out.record[v.sessionKey] = request.sessionid();
  if (request.metricvalues_size() == 0) {
    // The gray variant returns only the three starting keys; the status is ok for both variants.
    if (!v.gray) setOutcome(out, v, "empty point", kRetEmptyPoint);
    return out;
  }

  // The config is read once, so the address, the ip and the timeout of this call all come from the
  // same config.
  const config::ConfigPtr cfg = config::Get();
  const std::string addr =
      v.gray ? GetServiceAddr(up.names, ns::kTransferGray) : TransferAddr(up, *cfg);
  if (addr.empty()) {
    log::ERROR(v.noAddrLog);
    setOutcome(out, v, kNoAddrMessage, kRetNoTransferAddr);
    out.status = common::Failure(v.noAddrError);
    return out;
  }
  // The token is checked only after the lookup and the dial, so a request without a token still
  // goes through both.
  const common::Result<std::shared_ptr<::grpc::Channel>> dialled = RelayChannel(up, addr);
  if (!dialled.ok()) {
    log::ERRORF("{} connection to transfer {} failed: {}", v.tag, addr, dialled.message());
    setOutcome(out, v, dialled.message(), kRetDialFailed);
    out.status = dialled.status();
    return out;
  }

  // These changes stay in the caller's request even when the token check below then refuses it.
  if (request.ip().empty()) request.set_ip(cfg->ip);
  if (request.sessionid().empty()) request.set_sessionid(NewSessionId());
  if (request.token().empty()) {
    log::ERRORF("{} {}", v.tag, kEmptyTokenMessage);
    setOutcome(out, v, kEmptyTokenMessage, kRetEmptyToken);
    out.status = common::Failure(kEmptyTokenMessage);
    return out;
  }
  call(out, v, *dialled, addr, request, retry, *cfg);
  return out;
}

}  // namespace

ThirdPartResult ThirdPartUpload(const Upstream& up, orvex3::TransferRequest& request, int retry) {
  return relay(up, request, retry, kMain);
}

ThirdPartResult ThirdPartGaryUpload(const Upstream& up, orvex3::TransferRequest& request,
                                    int retry) {
  return relay(up, request, retry, kGray);
}

}  // namespace agent::grpc
