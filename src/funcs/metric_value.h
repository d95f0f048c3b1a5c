// The metric value record and its constructor.
//
// Every collector builds its values with NewMetricValue: it sets Metric, Tags, Value (rounded to
// one decimal place) and MetricType. Endpoint, Timestamp and Frequency stay empty; the collection
// task stamps them (cron/collect.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvex3.pb.h"

namespace agent::funcs {

using MetricValue = orvex3::TransferRequest_MetricValue;

// The metric type of every value the agent produces.
inline constexpr std::string_view kGaugeType = "gauge";

// Rounds to one decimal place the way a decimal text with one fractional digit does: correctly
// rounded from the exact binary value, exact halves to the even digit. 2.25 -> 2.2 (exact half),
// 2.35 -> 2.4 (its binary value lies above the half), 0.04 -> 0, -0.05 -> -0.1. NaN and the
// infinities are returned unchanged.
double RoundOneDecimal(double value);

// A new metric value: Metric, the rounded Value, MetricType, and Tags = the tag strings joined
// with "," in the given order (each string is key=value, or several such pairs already joined
// with ","; no escaping). An empty list leaves Tags empty.
MetricValue NewMetricValue(std::string_view metric, double value, std::string_view metricType,
                           const std::vector<std::string>& tags = {});

}  // namespace agent::funcs
