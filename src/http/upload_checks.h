// The checks "/api/upload" makes of every value before it forwards a request.
#pragma once

#include <optional>
#include <string_view>

#include "orvex3.pb.h"

namespace agent::http {

// Return codes and messages of the upload route's own rejections.
struct UploadRejection {
  int code;
  const char* message;
};
inline constexpr UploadRejection kUploadBodyUnreadable{110101, "Error data"};
inline constexpr UploadRejection kUploadBadFormat{110102, "Invalid data Format"};
inline constexpr UploadRejection kUploadNoMetricOrEndpoint{110103, "metric or endpoint is null"};
inline constexpr UploadRejection kUploadBadEndpoint{
    110110, "Endpoint contains invalid character, /n or |"};
inline constexpr UploadRejection kUploadBadMetric{110111, "metric invalid"};
inline constexpr UploadRejection kUploadBadTimestamp{
    110112, "timestamp invalid, less than or equal zero"};
inline constexpr UploadRejection kUploadBadTags{110113, "tags invalid, not in a=b format"};

// True when `metric` is at least three runs of lower-case ASCII letters and digits separated by
// single "." or "_" characters, with nothing before or after (no trailing line feed either).
bool MetricNameValid(std::string_view metric);

// True for an empty tag text, and for one without ":" whose first "=" is neither its first nor
// its last character (only the first "=" is looked at: "a=b,c" passes, "=b" and "a=" fail).
bool TagsValid(std::string_view tags);

// The first check `value` fails, in this order: empty metric or endpoint, a line feed or "|" in
// the endpoint, the metric name, a timestamp below 1, the tags. nullopt when it passes them all.
std::optional<UploadRejection> CheckUploadValue(const orvex3::TransferRequest_MetricValue& value);

}  // namespace agent::http
