// Shared by the disk and network collector tests: the fixture trees, a fixed sample time, and
// looking up metric values in a collector's result.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "funcs/mappers.h"

namespace agent::funcs::testing {

using Clock = std::chrono::system_clock;

inline const std::string kFixtures = AGENT_SOURCE_DIR "/tests/fixtures/disknet";
// The time of a first sample in tests that build their own samples.
inline const Clock::time_point kStart = Clock::time_point(std::chrono::seconds(1700000000));

// The value of (metric, tags); nothing when absent. Fails the test when it appears twice.
inline std::optional<double> ValueOf(const MetricValues& values, const std::string& metric,
                                     const std::string& tags) {
  std::optional<double> found;
  for (const auto& v : values) {
    if (v.metric() != metric || v.tags() != tags) continue;
    EXPECT_FALSE(found.has_value()) << metric << " " << tags << " appears twice";
    EXPECT_EQ(v.metrictype(), "gauge");
    found = v.value();
  }
  return found;
}

// The metric names of the values with `tags`, in result order.
inline std::vector<std::string> MetricsWithTags(const MetricValues& values,
                                                const std::string& tags) {
  std::vector<std::string> names;
  for (const auto& v : values) {
    if (v.tags() == tags) names.push_back(v.metric());
  }
  return names;
}

// The value of one gauge series; nothing when it was never set.
inline std::optional<double> GaugeValue(const metrics::GaugeVec& gauge,
                                        const std::vector<std::string>& labels) {
  double value = 0;
  if (!gauge.Get(labels, value)) return std::nullopt;
  return value;
}

}  // namespace agent::funcs::testing
