// The line format of a spool file: one metric value per line, as a compact JSON object.
//
// Writing: keys "Metric", "Endpoint", "Tags", "Value", "Timestamp", "MetricType", "Frequency" in
// this order, each left out when its value is zero; strings escape '"', '\\' and control
// characters, and also "<", ">", "&", U+2028 and U+2029 as \u003c, \u003e, \u0026, \u2028,
// \u2029; every byte that is not part of valid UTF-8 is written as \ufffd; the value is the
// shortest text that reads back as the same double, in plain notation except for magnitudes
// below 1e-6 or from 1e21 on (exponent form, e.g. 1e-7, 1e+21).
//
// Reading follows the agent's JSON decoding rules (common/json_rules.h): any object, keys in any
// letter case, unknown keys ignored, missing or null keys read as zero.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "orvex3.pb.h"

namespace agent::cache {

using MetricValue = orvex3::TransferRequest_MetricValue;

// Appends the record of `value` (without the line end) to `out`. Returns false, leaving `out`
// unchanged, when the value is NaN or infinite: JSON has no form for them.
bool AppendSpoolRecord(const MetricValue& value, std::string& out);

// The JSON number text of `value` as written in a record (finite values only).
std::string FormatSpoolNumber(double value);

// Reads one record line. Lines in the exact form AppendSpoolRecord writes (ASCII texts without
// escapes) are read directly; all others by DecodeSpoolRecordByRules, with the same result.
common::Result<MetricValue> DecodeSpoolRecord(std::string_view line);

// Reads one record line by the general JSON decoding rules only.
common::Result<MetricValue> DecodeSpoolRecordByRules(std::string_view line);

}  // namespace agent::cache
