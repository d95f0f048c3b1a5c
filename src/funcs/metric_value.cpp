/*
 * Rounds values through decimal text and builds metric records from a name, a value, a type and
 * tags.
 */
#include "funcs/metric_value.h"

#include <charconv>
#include <cmath>

namespace agent::funcs {

double RoundOneDecimal(double value) {
  if (!std::isfinite(value)) return value;
  // The largest double has 309 integer digits; one fractional digit, sign and point fit in 320.
  char text[320];
  auto printed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  double rounded = value;
  // If parsing fails, rounded keeps the unrounded value; 2.25 prints as "2.2" and parses back to
  // 2.2.
  std::from_chars(text, printed.ptr, rounded);
  return rounded;
}

MetricValue NewMetricValue(std::string_view metric, double value, std::string_view metricType,
                           const std::vector<std::string>& tags) {
  MetricValue out;
  out.set_metric(std::string(metric));
  // Rounded here for every caller, so callers pass raw numbers, and an already rounded value comes
  // back unchanged.
  out.set_value(RoundOneDecimal(value));
  out.set_metrictype(std::string(metricType));
  if (!tags.empty()) {
    // Example: tags {"a=1", "b=2"} become "a=1,b=2".
    std::string joined;
    for (size_t i = 0; i < tags.size(); ++i) {
      if (i > 0) joined += ',';
      joined += tags[i];
    }
    out.set_tags(std::move(joined));
  }
  return out;
}

}  // namespace agent::funcs
