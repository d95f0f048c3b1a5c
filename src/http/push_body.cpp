#include "http/push_body.h"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <utility>

#include "common/json_rules.h"

namespace agent::http {
namespace {

using common::Json;
using orvex3::TransferRequest_MetricValue;
using orvex3::TransferStringRequest_MetricValue;

// Reads the members both value records share.
template <class Value>
void readCommon(const common::Object& in, Value& out) {
  std::string text;
  if (in.String("Metric", text)) out.set_metric(std::move(text));
  if (in.String("Endpoint", text)) out.set_endpoint(std::move(text));
  if (in.String("Tags", text)) out.set_tags(std::move(text));
  int64_t timestamp = 0;
  if (in.Int64("Timestamp", timestamp)) out.set_timestamp(timestamp);
}

void readValue(const common::Object& in, TransferRequest_MetricValue& out) {
  readCommon(in, out);
  double value = 0;
  if (in.Double("Value", value)) out.set_value(value);
  std::string type;
  if (in.String("MetricType", type)) out.set_metrictype(std::move(type));
  int64_t frequency = 0;
  if (in.Int64("Frequency", frequency)) out.set_frequency(frequency);
}

void readValue(const common::Object& in, TransferStringRequest_MetricValue& out) {
  readCommon(in, out);
  std::string value;
  if (in.String("Value", value)) out.set_value(std::move(value));
}

// The elements of `array` (a JSON array, or null for none) as records, appended to `out` through
// `add`. Elements are read in order and reading stops at the first faulty one, so the fault
// returned is the first in document order. `path` is the array's key path ("" for the document).
template <class Add>
std::optional<common::DecodeError> readValues(const Json& array, const std::string& path,
                                              std::optional<size_t>& firstAbsent, Add add) {
  for (size_t i = 0; i < array.size(); ++i) {
    const Json& element = array[i];
    auto& record = add();
    if (element.is_null()) {
      if (!firstAbsent) firstAbsent = i;
      continue;
    }
    const common::Object in(element, fmt::format("{}[{}]", path, i));
    readValue(in, record);
    if (auto error = in.Error()) return error;
  }
  return std::nullopt;
}

// Fault of a document that is neither an array nor null.
common::DecodeError notAnArray(const Json& document) {
  return {"", fmt::format("cannot decode {} into the document of type array",
                          common::KindOf(document)),
          document.type()};
}

template <class Value>
std::optional<common::DecodeError> readUpdateList(const Json& document, std::vector<Value>& out,
                                                  std::optional<size_t>& firstAbsent) {
  if (document.is_null()) return std::nullopt;
  if (!document.is_array()) return notAnArray(document);
  out.reserve(document.size());
  return readValues(document, "", firstAbsent, [&out]() -> Value& { return out.emplace_back(); });
}

bool isStringValue(const common::DecodeError& error) {
  const std::string suffix = "].Value";
  return error.found == Json::value_t::string && error.key.size() > suffix.size() &&
         error.key.compare(error.key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

common::Result<UpdateBody> DecodeUpdateBody(std::string_view body) {
  common::Result<Json> document = common::ParseFirst(body);
  if (!document.ok()) return common::Failure(kUpdateNotFloatOrString);

  UpdateBody out;
  const std::optional<common::DecodeError> numericFault =
      readUpdateList(*document, out.numeric, out.firstAbsent);
  if (!numericFault) return out;
  if (!isStringValue(*numericFault)) return common::Failure(kUpdateNotFloatOrString);

  out = UpdateBody{};
  out.strings = true;
  if (readUpdateList(*document, out.text, out.firstAbsent)) {
    return common::Failure(kUpdateNotUnique);
  }
  return out;
}

common::Result<UploadBody> DecodeUploadBody(std::string_view body) {
  common::Result<Json> document = common::Parse(body);
  if (!document.ok()) return document.status();

  UploadBody out;
  const common::Object in(*document);
  std::string text;
  if (in.String("SessionId", text)) out.request.set_sessionid(std::move(text));
  if (in.String("Ip", text)) out.request.set_ip(std::move(text));
  if (in.String("Token", text)) out.request.set_token(std::move(text));
  if (auto error = in.Error()) return common::Failure(error->message);

  const Json* values = in.Find("MetricValues");
  if (values == nullptr || values->is_null()) return out;
  if (!values->is_array()) {
    return common::Failure(fmt::format("cannot decode {} into key MetricValues of type array",
                                       common::KindOf(*values)));
  }
  if (values->size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return common::Failure("too many values in key MetricValues");  // beyond a repeated field
  }
  auto* list = out.request.mutable_metricvalues();
  list->Reserve(static_cast<int>(values->size()));
  const std::optional<common::DecodeError> fault =
      readValues(*values, "MetricValues", out.firstAbsent,
                 [list]() -> TransferRequest_MetricValue& { return *list->Add(); });
  if (fault) return common::Failure(fault->message);
  return out;
}

}  // namespace agent::http
