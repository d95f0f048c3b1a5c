// The Prometheus text format (version 0.0.4) for gauge families.
//
// Per family: "# HELP name help", "# TYPE name gauge", then one line per series
// `name{label="value",...} number`, labels ordered by label name, series ordered by their label
// values in that order; families are written in the order given (Registry::Gather sorts them by
// name). Help texts escape "\" and newline; label values escape "\", "\"" and newline; numbers
// as FormatValue writes them. Every line ends with "\n".
#pragma once

#include <string>
#include <vector>

#include "metrics/gauge_vec.h"

namespace agent::metrics {

// A number as the exposition writes it: "NaN", "+Inf", "-Inf", otherwise the shortest
// round-trip digits, written plainly when the decimal exponent lies in [-4, 6) and as
// d.ddde±XX (at least two exponent digits) outside it: 123456, 1e+06, 1.234567e+06, 0.0001,
// 1e-05, -0.
std::string FormatValue(double value);

// Appends the text of one family (nothing when it has no series).
void WriteFamily(const GaugeVec& gauge, std::string& out);

// A family of one sample without labels, measured when the exposition is gathered (the figures
// of the agent process). `type` is "gauge" or "counter"; `help` needs no escaping.
struct Sample {
  std::string name;
  std::string help;
  std::string type;
  double value = 0;
};

// Appends the text of one such family.
void WriteSample(const Sample& sample, std::string& out);

}  // namespace agent::metrics
