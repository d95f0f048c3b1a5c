#include "funcs/metric_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace agent::funcs {
namespace {

TEST(RoundOneDecimal, RoundsFromTheExactBinaryValue) {
  struct Case {
    double in, out;
  } const cases[] = {
      {2.25, 2.2},     // exact half: to the even digit
      {2.35, 2.4},     // binary value lies above the half
      {0.04, 0.0},
      {-0.05, -0.1},   // binary value lies below -0.05
      {0.25, 0.2},     // exact half
      {0.75, 0.8},     // exact half, even digit is 8
      {0.35, 0.3},     // binary value lies below the half
      {99.95, 100.0},  // carries into a new digit (binary value above the half)
      {12345678.96, 12345679.0},
      {-7.0, -7.0},
      {1e300, 1e300},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundOneDecimal(c.in), c.out) << c.in;
}

TEST(RoundOneDecimal, KeepsNonFiniteValues) {
  EXPECT_TRUE(std::isnan(RoundOneDecimal(std::nan(""))));
  EXPECT_EQ(RoundOneDecimal(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
}

TEST(NewMetricValue, FillsCollectorFieldsAndJoinsTags) {
  MetricValue none = NewMetricValue("sys.host.loadavg1min", 0.56, kGaugeType);
  EXPECT_EQ(none.metric(), "sys.host.loadavg1min");
  EXPECT_EQ(none.value(), 0.6);
  EXPECT_EQ(none.metrictype(), "gauge");
  EXPECT_EQ(none.tags(), "");
  EXPECT_EQ(none.endpoint(), "");
  EXPECT_EQ(none.timestamp(), 0);
  EXPECT_EQ(none.frequency(), 0);

  EXPECT_EQ(NewMetricValue("m", 1, kGaugeType, {"cpu=cpu0"}).tags(), "cpu=cpu0");
  EXPECT_EQ(NewMetricValue("m", 1, kGaugeType, {"device=sda,mount=/data", "x=1"}).tags(),
            "device=sda,mount=/data,x=1");
  // No escaping: the strings are joined as given, empty ones included.
  EXPECT_EQ(NewMetricValue("m", 1, kGaugeType, {"a=b c", ""}).tags(), "a=b c,");
}

}  // namespace
}  // namespace agent::funcs
