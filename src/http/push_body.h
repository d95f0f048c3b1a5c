// Decoding of the two push bodies of the local API ("/api/update", "/api/upload") by the shared JSON
// rules (common/json_rules.h: member names in any letter case, strict integers, bounded nesting).
//
// A JSON null among the values is kept as an absent record: the decoded list holds an empty value
// in its place and `firstAbsent` names the first such position, so the handler meets it where it
// checks the values in order.
//
// Memory: the body is parsed once, element by element, so what is held at once is the body, one
// element's tree and the decoded values. `progress` (see common::ElementStream) tells the caller
// which part of the body will not be read again, so that part may go back while decoding goes on.
// The values are decoded straight into the request that is sent (on an arena: no allocation per
// value, all freed at once), so a push is never copied between decoding and sending. Time is
// linear in the body.
#pragma once

#include <google/protobuf/arena.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/status.h"
#include "orvex3.pb.h"

namespace agent::http {

// The two 400 texts of a body "/api/update" cannot read.
inline constexpr const char* kUpdateNotUnique =
    "value type is not unique,valid is float64 or string";
inline constexpr const char* kUpdateNotFloatOrString = "value type is not float64 or string";

// An "/api/update" body: numeric values in `numeric`, or (when `strings`) text values in `text`,
// each the request that carries them to the transfer cluster. Both requests live on `arena`,
// which the body owns; moving a body keeps them where they are.
struct UpdateBody {
  UpdateBody();

  std::unique_ptr<google::protobuf::Arena> arena;
  orvex3::TransferRequest* numeric;
  orvex3::TransferStringRequest* text;
  bool strings = false;
  std::optional<size_t> firstAbsent;  // the first null element

  size_t size() const {
    return static_cast<size_t>(strings ? text->metricvalues_size() : numeric->metricvalues_size());
  }
};

// Reads the first JSON value of `body` (what follows is not looked at) as an array of numeric
// value records; a top-level null is an empty list. When that fails and the first fault in
// document order is a JSON string given for a record's "Value", the body is an array of text
// value records; if it does not read as one either, the failure is kUpdateNotUnique. Every other fault
// (not JSON, not an array, a wrong type for another member, an empty body) fails with
// kUpdateNotFloatOrString.
common::Result<UpdateBody> DecodeUpdateBody(std::string_view body,
                                            std::function<void(size_t read)> progress = {});

// An "/api/upload" body: one transfer request, on `arena` (owned by the body, as for UpdateBody).
struct UploadBody {
  UploadBody();

  std::unique_ptr<google::protobuf::Arena> arena;
  orvex3::TransferRequest* request;
  std::optional<size_t> firstAbsent;  // the first null element of "MetricValues"
};

// Reads `body` as exactly one JSON value holding a transfer request ("SessionId", "Ip",
// "MetricValues", "Token"); a top-level null is an empty request. A JSON string for a "Value" is a
// failure like any other wrong type. The failure text names the fault, never the body's values.
common::Result<UploadBody> DecodeUploadBody(std::string_view body,
                                            std::function<void(size_t read)> progress = {});

}  // namespace agent::http
