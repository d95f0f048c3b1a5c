// Helpers for reading collector results in the host collector tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "funcs/mappers.h"
#include "metrics/gauge_vec.h"

namespace agent::funcs {

// Checks names, order, values, empty tags and the gauge type of an untagged result.
inline void ExpectValues(const MetricValues& got,
                         const std::vector<std::pair<std::string, double>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].metric(), want[i].first) << i;
    EXPECT_DOUBLE_EQ(got[i].value(), want[i].second) << want[i].first;
    EXPECT_EQ(got[i].tags(), "") << want[i].first;
    EXPECT_EQ(got[i].metrictype(), "gauge") << want[i].first;
  }
}

inline double GaugeOf(const std::shared_ptr<metrics::GaugeVec>& gauge,
                      const metrics::GaugeVec::LabelValues& labels = {}) {
  double value = -1;
  EXPECT_TRUE(gauge->Get(labels, value)) << gauge->Name();
  return value;
}

}  // namespace agent::funcs
