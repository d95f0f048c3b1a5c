#include "http/push_body.h"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <utility>

#include "common/json_rules.h"

namespace agent::http {
namespace {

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

// Returns whether the record gave a number for "Value".
bool readValue(const common::Object& in, TransferRequest_MetricValue& out) {
  readCommon(in, out);
  double value = 0;
  const bool given = in.Double("Value", value);
  if (given) out.set_value(value);
  std::string type;
  if (in.String("MetricType", type)) out.set_metrictype(std::move(type));
  int64_t frequency = 0;
  if (in.Int64("Frequency", frequency)) out.set_frequency(frequency);
  return given;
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
            [this](common::Json&& element, size_t index) { read(element, index); },
            {}};
  }
  const std::optional<common::DecodeError>& Fault() const { return fault_; }

 private:
  void begin() {
    clear_();
    firstAbsent_.reset();
    fault_.reset();
  }
  void read(const common::Json& element, size_t index) {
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

bool isStringValue(const common::DecodeError& error) {
  const std::string suffix = "].Value";
  return error.found == common::Json::value_t::string && error.key.size() > suffix.size() &&
         error.key.compare(error.key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads an "/api/update" list in one pass, as numeric records until the first faulty element.
// When that fault is a string given for "Value" and no earlier record gave a number for it, the
// whole list may be text: the records so far (none with a value) become text records and reading
// goes on as text. This decides as reading the list as numbers and, on such a fault, again as
// text would, while the body is read once, so the part already read can be given back.
class UpdateReader {
 public:
  explicit UpdateReader(UpdateBody& out) : out_(out) {}

  common::ElementStream Stream(std::function<void(size_t)> progress) {
    return {"", [this] { begin(); }, [this](common::Json&& element, size_t index) { read(element, index); },
            std::move(progress)};
  }
  // The failure text, when the list read so far fails.
  const char* Failure() const { return failure_; }

 private:
  enum class Mode { kNumeric, kText, kFailed };

  void begin() {
    out_.numeric->Clear();
    out_.text->Clear();
    out_.strings = false;
    out_.firstAbsent.reset();
    mode_ = Mode::kNumeric;
    numberGiven_ = false;
    failure_ = nullptr;
  }
  void read(const common::Json& element, size_t index) {
    if (mode_ == Mode::kFailed) return;
    if (index >= kMaxValues) return fail();
    if (element.is_null()) {
      if (!out_.firstAbsent) out_.firstAbsent = index;
      if (mode_ == Mode::kNumeric) out_.numeric->add_metricvalues();
      if (mode_ == Mode::kText) out_.text->add_metricvalues();
      return;
    }
    const common::Object in(element, fmt::format("[{}]", index));
    if (mode_ == Mode::kText) {
      readValue(in, *out_.text->add_metricvalues());
      if (in.Error()) fail();
      return;
    }
    numberGiven_ |= readValue(in, *out_.numeric->add_metricvalues());
    const std::optional<common::DecodeError> fault = in.Error();
    if (!fault) return;
    if (!isStringValue(*fault)) return fail();
    // A number given earlier makes the text reading fail at that record.
    if (numberGiven_) return fail(kUpdateNotUnique);
    becomeText();
    const common::Object again(element, fmt::format("[{}]", index));
    readValue(again, *out_.text->add_metricvalues());
    if (again.Error()) fail();
  }
  // The records read so far, none with a value, as text records.
  void becomeText() {
    out_.numeric->mutable_metricvalues()->RemoveLast();  // the faulty one
    for (const TransferRequest_MetricValue& numeric : out_.numeric->metricvalues()) {
      TransferStringRequest_MetricValue& text = *out_.text->add_metricvalues();
      text.set_metric(numeric.metric());
      text.set_endpoint(numeric.endpoint());
      text.set_tags(numeric.tags());
      text.set_timestamp(numeric.timestamp());
    }
    out_.numeric->Clear();
    out_.strings = true;
    mode_ = Mode::kText;
  }
  // A faulty record: in numeric reading the fault names the list, in text reading both failed.
  void fail(const char* failure = nullptr) {
    failure_ = failure != nullptr           ? failure
               : mode_ == Mode::kText ? kUpdateNotUnique
                                      : kUpdateNotFloatOrString;
    mode_ = Mode::kFailed;
  }

  // Beyond what one repeated field of a request holds.
  static constexpr size_t kMaxValues = static_cast<size_t>(std::numeric_limits<int>::max());

  UpdateBody& out_;
  Mode mode_ = Mode::kNumeric;
  bool numberGiven_ = false;
  const char* failure_ = nullptr;
};

}  // namespace

UpdateBody::UpdateBody()
    : arena(std::make_unique<google::protobuf::Arena>()),
      numeric(google::protobuf::Arena::CreateMessage<orvex3::TransferRequest>(arena.get())),
      text(google::protobuf::Arena::CreateMessage<orvex3::TransferStringRequest>(arena.get())) {}

common::Result<UpdateBody> DecodeUpdateBody(std::string_view body,
                                            std::function<void(size_t)> progress) {
  UpdateBody out;
  UpdateReader reader(out);
  const common::Result<common::Json> document =
      common::ParseStreaming(body, false, reader.Stream(std::move(progress)));
  if (!document.ok()) return common::Failure(kUpdateNotFloatOrString);
  if (!document->is_null() && !document->is_array()) return common::Failure(kUpdateNotFloatOrString);
  if (reader.Failure() != nullptr) return common::Failure(reader.Failure());
  return out;
}

UploadBody::UploadBody()
    : arena(std::make_unique<google::protobuf::Arena>()),
      request(google::protobuf::Arena::CreateMessage<orvex3::TransferRequest>(arena.get())) {}

common::Result<UploadBody> DecodeUploadBody(std::string_view body,
                                            std::function<void(size_t)> progress) {
  UploadBody out;
  auto* list = out.request->mutable_metricvalues();
  ValueReader reader("MetricValues", out.firstAbsent,
                     [list]() -> TransferRequest_MetricValue& { return *list->Add(); },
                     [list] { list->Clear(); });
  common::ElementStream stream = reader.Stream("MetricValues");
  stream.progress = std::move(progress);
  common::Result<common::Json> document = common::ParseStreaming(body, true, stream);
  if (!document.ok()) return document.status();

  const common::Object in(*document);
  std::string text;
  if (in.String("SessionId", text)) out.request->set_sessionid(std::move(text));
  if (in.String("Ip", text)) out.request->set_ip(std::move(text));
  if (in.String("Token", text)) out.request->set_token(std::move(text));
  if (auto error = in.Error()) return common::Failure(error->message);

  const common::Json* values = in.Find("MetricValues");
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
