#include "http/push.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "common/quote_prefix.h"
#include "config/config.h"
#include "grpc/thirdpart.h"
#include "grpc/thirdpart_stats.h"
#include "http/json_body.h"
#include "http/push_body.h"
#include "http/upload_answer.h"
#include "http/upload_checks.h"
#include "log/log.h"

namespace agent::http {
namespace {

constexpr int kPushRejected = 400;

// A null element of the value list: a failure inside the handler, answered 500 by the recovery
// layer.
[[noreturn]] void throwAbsent(size_t index) {
  throw std::runtime_error(fmt::format("value record {} is null", index));
}

// The first record with an empty metric or endpoint makes the whole push fail.
template <class Values>
bool metricsAndEndpointsSet(const Values& values, std::optional<size_t> firstAbsent) {
  for (size_t i = 0; i < static_cast<size_t>(values.size()); ++i) {
    if (firstAbsent == i) throwAbsent(i);
    const auto& value = values[static_cast<int>(i)];
    if (value.metric().empty() || value.endpoint().empty()) return false;
  }
  return true;
}

// Gives back the part of the request's body the decoder is done with.
std::function<void(size_t)> releaser(Request& request) {
  return [&body = request.body](size_t read) { body.ReleaseRead(read); };
}

Response updateNumeric(const grpc::Upstream& up, UpdateBody& body) {
  if (common::Status sent = grpc::Update(up, *body.numeric, 0); !sent.ok()) {
    return Text(sent.message(), kPushRejected);
  }
  if (!config::Get()->transfer.gray.empty()) {
    if (common::Status sent = grpc::UpdateGary(up, *body.numeric); !sent.ok()) {
      return Text(sent.message(), kPushRejected);
    }
  }
  return Text("success");
}

Response update(const grpc::Upstream& up, Request& request) {
  // A body cut short is never decoded: what arrived may read as a shorter valid list.
  common::Result<UpdateBody> decoded = request.bodyError
                                           ? common::Failure(kUpdateNotFloatOrString)
                                           : DecodeUpdateBody(request.body, releaser(request));
  if (decoded.ok()) request.body = RequestBody{};  // its memory goes before the values are sent
  if (!decoded.ok()) {
    const bool notUnique = decoded.message() == kUpdateNotUnique;
    log::ERROR(notUnique ? "[http][Update] value type is not unique"
                         : "[http][Update] value type is not int64 or string",
               common::QuotePrefix(request.body));
    return Text(decoded.message(), kPushRejected);
  }
  UpdateBody& body = *decoded;
  const bool checked =
      body.strings ? metricsAndEndpointsSet(body.text->metricvalues(), body.firstAbsent)
                   : metricsAndEndpointsSet(body.numeric->metricvalues(), body.firstAbsent);
  if (!checked) return Text("metric and endpoint is null", kPushRejected);
  if (!body.strings) return updateNumeric(up, body);
  if (common::Status sent = grpc::StringUpdate(up, *body.text); !sent.ok()) {
    return Text(sent.message(), kPushRejected);
  }
  return Text("success");
}

// A 400 answer of the upload route, counted as a failed relayed request.
Response rejectUpload(const nlohmann::json& answer) {
  grpc::ThirdPartFailedNum().fetch_add(1);
  return Json(CompactJson(answer), kPushRejected);
}

Response upload(const grpc::Upstream& up, Request& request) {
  if (request.bodyError) {
    log::ERRORF("[http][Upload] get raw data error: {}", *request.bodyError);
    return rejectUpload(UploadAnswer(kUploadBodyUnreadable));
  }
  common::Result<UploadBody> decoded = DecodeUploadBody(request.body, releaser(request));
  request.body = RequestBody{};  // decoded: its memory goes before the values are sent
  if (!decoded.ok()) {
    log::ERRORF("[http][Upload] Invalid data Format: {}", decoded.message());
    return rejectUpload(UploadAnswer(kUploadBadFormat));
  }
  orvex3::TransferRequest& transfer = *decoded->request;
  const auto answer = [&transfer](UploadRejection rejection) {
    return UploadAnswer(rejection, transfer.sessionid(),
                        static_cast<int64_t>(transfer.metricvalues_size()));
  };

  for (int i = 0; i < transfer.metricvalues_size(); ++i) {
    if (decoded->firstAbsent == static_cast<size_t>(i)) throwAbsent(static_cast<size_t>(i));
    if (const auto rejection = CheckUploadValue(transfer.metricvalues(i))) {
      return rejectUpload(answer(*rejection));
    }
  }

  grpc::ThirdPartResult sent = grpc::ThirdPartUpload(up, transfer, 0);
  if (!sent.status.ok()) return rejectUpload(sent.record);
  if (!config::Get()->transfer.gray.empty()) {
    grpc::ThirdPartResult gray = grpc::ThirdPartGaryUpload(up, transfer, 0);
    if (!gray.status.ok()) {
      grpc::ThirdPartGrayFailedNum().fetch_add(1);
      return Json(CompactJson(gray.record), kPushRejected);
    }
  }
  return Json(CompactJson(answer(kUploadDone)));
}

}  // namespace

Handler UpdateHandler(const grpc::Upstream& up) {
  return [&up](Request& request) { return update(up, request); };
}

Handler UploadHandler(const grpc::Upstream& up) {
  return [&up](Request& request) { return upload(up, request); };
}

}  // namespace agent::http
