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

// Decodes the elements of a streamed array into records as the parser hands them out. Reading
// stops at the first faulty element (the parser goes on, so a later fault of the text still
// wins), so the fault kept is the first in document order. `path` is the array's key path (""
// for the document). `add` appends a record, `clear` drops them all.
template <class Add, class Clear>
class ValueReader {
 public:
  ValueReader(std::string path, std::optional<size_t>& firstAbsent, Add add, Clear clear)
      : path_(std::move(path)), firstAbsent_(firstAbsent), add_(add), clear_(clear) {}

  common::ElementStream Stream(std::string_view member) {
    return {member, [this] { begin(); },
            [this](Json&& element, size_t index) { read(element, index); }};
  }
  const std::optional<common::DecodeError>& Fault() const { return fault_; }

 private:
  void begin() {
    clear_();
    firstAbsent_.reset();
    fault_.reset();
  }
  void read(const Json& element, size_t index) {
    if (fault_) return;
    if (index >= kMaxValues) {
      fault_ = common::DecodeError{path_, "too many values in " + (path_.empty() ? std::string("the document") : "key " + path_), element.type()};
      return;
    }
    auto& record = add_();
    if (element.is_null()) {
      if (!firstAbsent_) firstAbsent_ = index;
      return;
    }
    const common::Object in(element, fmt::format("{}[{}]", path_, index));
    readValue(in, record);
    fault_ = in.Error();
  }

  // Beyond what one repeated field of a request holds.
  static constexpr size_t kMaxValues = static_cast<size_t>(std::numeric_limits<int>::max());

  std::string path_;
  std::optional<size_t>& firstAbsent_;
  Add add_;
  Clear clear_;
  std::optional<common::DecodeError> fault_;
};

// Fault of a document that is neither an array nor null.
common::DecodeError notAnArray(const Json& document) {
  return {"", fmt::format("cannot decode {} into the document of type array",
                          common::KindOf(document)),
          document.type()};
}

// Reads `body` as a list of update records into `out`; nullopt when the text is no JSON.
template <class Value>
std::optional<std::optional<common::DecodeError>> readUpdateList(std::string_view body,
                                                                 std::vector<Value>& out,
                                                                 std::optional<size_t>& firstAbsent) {
  ValueReader reader("", firstAbsent, [&out]() -> Value& { return out.emplace_back(); },
                     [&out] { out.clear(); });
  const common::Result<Json> document = common::ParseStreaming(body, false, reader.Stream(""));
  if (!document.ok()) return std::nullopt;
  if (!document->is_null() && !document->is_array()) return {notAnArray(*document)};
  return {reader.Fault()};
}

bool isStringValue(const common::DecodeError& error) {
  const std::string suffix = "].Value";
  return error.found == Json::value_t::string && error.key.size() > suffix.size() &&
         error.key.compare(error.key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

common::Result<UpdateBody> DecodeUpdateBody(std::string_view body) {
  UpdateBody out;
  const auto numericFault = readUpdateList(body, out.numeric, out.firstAbsent);
  if (!numericFault) return common::Failure(kUpdateNotFloatOrString);
  if (!*numericFault) return out;
  if (!isStringValue(**numericFault)) return common::Failure(kUpdateNotFloatOrString);

  out = UpdateBody{};
  out.strings = true;
  const auto textFault = readUpdateList(body, out.text, out.firstAbsent);
  if (!textFault || *textFault) return common::Failure(kUpdateNotUnique);
  return out;
}

common::Result<UploadBody> DecodeUploadBody(std::string_view body) {
  UploadBody out;
  auto* list = out.request.mutable_metricvalues();
  ValueReader reader("MetricValues", out.firstAbsent,
                     [list]() -> TransferRequest_MetricValue& { return *list->Add(); },
                     [list] { list->Clear(); });
  common::Result<Json> document = common::ParseStreaming(body, true, reader.Stream("MetricValues"));
  if (!document.ok()) return document.status();

  const common::Object in(*document);
  std::string text;
  if (in.String("SessionId", text)) out.request.set_sessionid(std::move(text));
  if (in.String("Ip", text)) out.request.set_ip(std::move(text));
  if (in.String("Token", text)) out.request.set_token(std::move(text));
  if (auto error = in.Error()) return common::Failure(error->message);

  const Json* values = in.Find("MetricValues");
  if (values == nullptr || values->is_null()) {
    list->Clear();
    out.firstAbsent.reset();
    return out;
  }
  if (!values->is_array()) {
    return common::Failure(fmt::format("cannot decode {} into key MetricValues of type array",
                                       common::KindOf(*values)));
  }
  if (reader.Fault()) return common::Failure(reader.Fault()->message);
  return out;
}

}  // namespace agent::http
