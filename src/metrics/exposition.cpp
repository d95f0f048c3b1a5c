/*
 * Renders gauge families and single samples as Prometheus text. FormatValue chooses plain or
 * scientific notation from the decimal exponent of the shortest round-trip scientific form.
 * WriteFamily copies the series under the gauge's lock, then sorts and writes them without holding
 * it.
 */
#include "metrics/exposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace agent::metrics {
namespace {

void appendEscaped(std::string_view text, bool escapeQuote, std::string& out) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && escapeQuote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// Decimal exponent of the shortest round-trip form of a finite, non-zero value.
int decimalExponent(const char* scientific, const char* end) {
  const char* e = std::find(scientific, end, 'e');
  int exponent = 0;
  // The '+' is skipped because from_chars takes a '-' but not a '+': "1.5e+06" gives 6 and "1e-05"
  // gives -5.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  return exponent;
}

}  // namespace

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[64];
  auto sci = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  // Zero gets exponent 0 and is written in fixed form, giving "0" or "-0".
  int exponent = value == 0 ? 0 : decimalExponent(text, sci.ptr);
  // Example: 1234567 has exponent 6, so it is written "1.234567e+06". 123456 has exponent 5 and is
  // written "123456", and 0.0001 has exponent -4 and is written "0.0001".
  if (exponent < -4 || exponent >= 6) return std::string(text, sci.ptr);
  auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, fixed.ptr);
}

void WriteFamily(const GaugeVec& gauge, std::string& out) {
  std::vector<GaugeVec::Series> series = gauge.Snapshot();
  if (series.empty()) return;

  // Labels are written in label-name order, and series are ordered by their values in that order.
  const std::vector<std::string>& names = gauge.LabelNames();
  // `order` lists the label indices sorted by label name. The sort is stable, so duplicate names
  // keep their declared order.
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return names[a] < names[b]; });
  // This re-sorts the snapshot, which came ordered by values in declared label order, into the
  // order of the sorted label names. With names {"z","a"}, series sort on the "a" value first.
  std::stable_sort(series.begin(), series.end(),
                   [&](const GaugeVec::Series& a, const GaugeVec::Series& b) {
                     for (size_t i : order) {
                       if (a.labels[i] != b.labels[i]) return a.labels[i] < b.labels[i];
                     }
                     return false;
                   });

  out += "# HELP ";
  out += gauge.Name();
  out += ' ';
  appendEscaped(gauge.Help(), false, out);
  out += "\n# TYPE ";
  out += gauge.Name();
  out += " gauge\n";
  for (const GaugeVec::Series& s : series) {
    out += gauge.Name();
    // A gauge without labels writes no braces.
    if (!order.empty()) {
      out += '{';
      for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0) out += ',';
        out += names[order[k]];
        out += "=\"";
        appendEscaped(s.labels[order[k]], true, out);
        out += '"';
      }
      out += '}';
    }
    out += ' ';
    out += FormatValue(s.value);
    out += '\n';
  }
}

void WriteSample(const Sample& sample, std::string& out) {
  // Unlike WriteFamily, the help text here is written without escaping.
  out += "# HELP " + sample.name + ' ' + sample.help + '\n';
  out += "# TYPE " + sample.name + ' ' + sample.type + '\n';
  out += sample.name + ' ' + FormatValue(sample.value) + '\n';
}

}  // namespace agent::metrics
