// Decoding of the two push bodies of the local API ("/api/update", "/api/upload") by the shared JSON
// rules (common/json_rules.h: member names in any letter case, strict integers, bounded nesting).
//
// A JSON null among the values is kept as an absent record: the decoded list holds an empty value
// in its place and `firstAbsent` names the first such position, so the handler meets it where it
// checks the values in order.
//
// Memory: the JSON tree of a body is freed before the decoder returns; what is held at once is the
// body, its tree and the decoded values, a small multiple of the body. Time is linear in the body.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "orvex3.pb.h"

namespace agent::http {

// The two 400 texts of a body "/api/update" cannot read.
inline constexpr const char* kUpdateNotUnique =
    "value type is not unique,valid is float64 or string";
inline constexpr const char* kUpdateNotFloatOrString = "value type is not float64 or string";

// An "/api/update" body: numeric values, or (when `strings`) text values.
struct UpdateBody {
  bool strings = false;
  std::vector<orvex3::TransferRequest_MetricValue> numeric;
  std::vector<orvex3::TransferStringRequest_MetricValue> text;
  std::optional<size_t> firstAbsent;  // the first null element

  size_t size() const { return strings ? text.size() : numeric.size(); }
};

// Reads the first JSON value of `body` (what follows is not looked at) as an array of numeric
// value records; a top-level null is an empty list. When that fails and the first fault in
// document order is a JSON string given for a record's "Value", reads the body again as an array
// of text value records; if that fails too, the failure is kUpdateNotUnique. Every other fault
// (not JSON, not an array, a wrong type for another member, an empty body) fails with
// kUpdateNotFloatOrString.
common::Result<UpdateBody> DecodeUpdateBody(std::string_view body);

// An "/api/upload" body: one transfer request.
struct UploadBody {
  orvex3::TransferRequest request;
  std::optional<size_t> firstAbsent;  // the first null element of "MetricValues"
};

// Reads `body` as exactly one JSON value holding a transfer request ("SessionId", "Ip",
// "MetricValues", "Token"); a top-level null is an empty request. A JSON string for a "Value" is a
// failure like any other wrong type. The failure text names the fault, never the body's values.
common::Result<UploadBody> DecodeUploadBody(std::string_view body);

}  // namespace agent::http
