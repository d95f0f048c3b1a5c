/*
 * Validates one uploaded metric value field by field. CheckUploadValue returns the first rejection
 * that applies, using the metric-name and tag-text helpers.
 */
#include "http/upload_checks.h"

namespace agent::http {
namespace {

bool isRunChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isSeparator(char c) { return c == '.' || c == '_'; }

}  // namespace

bool MetricNameValid(std::string_view metric) {
  // Runs and single separators, starting and ending with a run, with at least two separators.
  size_t separators = 0;
  bool afterRunChar = false;  // the previous character belongs to a run
  // Example: "cpu.usage_idle" has the runs cpu, usage and idle and two separators, so it passes.
  // "cpu..x" fails at the second "." and "cpu.idle" has only one separator.
  for (const char c : metric) {
    if (isRunChar(c)) {
      afterRunChar = true;
    } else if (isSeparator(c) && afterRunChar) {
      ++separators;
      afterRunChar = false;
    } else {
      return false;
    }
  }
  // An empty name, or one ending in a separator, fails here.
  return afterRunChar && separators >= 2;
}

bool TagsValid(std::string_view tags) {
  if (tags.empty()) return true;
  if (tags.find(':') != std::string_view::npos) return false;
  const size_t eq = tags.find('=');
  return eq != std::string_view::npos && eq != 0 && eq != tags.size() - 1;
}

std::optional<UploadRejection> CheckUploadValue(const orvex3::TransferRequest_MetricValue& value) {
  if (value.metric().empty() || value.endpoint().empty()) return kUploadNoMetricOrEndpoint;
  if (value.endpoint().find_first_of("\n|") != std::string::npos) return kUploadBadEndpoint;
  if (!MetricNameValid(value.metric())) return kUploadBadMetric;
  if (value.timestamp() < 1) return kUploadBadTimestamp;
  if (!TagsValid(value.tags())) return kUploadBadTags;
  return std::nullopt;
}

}  // namespace agent::http
