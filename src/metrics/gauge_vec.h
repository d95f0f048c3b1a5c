// A gauge family: one metric name, its help text, a fixed list of label names, and one value
// per combination of label values (a series).
//
// Thread-safety: every member may be called from any thread; the series map is guarded by the
// vector's own mutex, so collectors set values while the exposition reads them.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace agent::metrics {

// The full name of a gauge: namespace, subsystem and name joined with "_" (empty parts skipped).
std::string FullName(const std::string& ns, const std::string& subsystem, const std::string& name);

class GaugeVec {
 public:
  using LabelValues = std::vector<std::string>;

  // One series as read by Snapshot: label values in the order of LabelNames().
  struct Series {
    LabelValues labels;
    double value = 0;
  };

  GaugeVec(std::string name, std::string help, std::vector<std::string> labelNames);
  GaugeVec(const GaugeVec&) = delete;
  GaugeVec& operator=(const GaugeVec&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Help() const { return help_; }
  const std::vector<std::string>& LabelNames() const { return labelNames_; }

  // Sets the series of these label values (one value per label name, in LabelNames() order),
  // creating it when it does not exist. Returns false, and changes nothing, when the number of
  // values does not match the number of label names.
  bool Set(const LabelValues& labels, double value);
  // For a gauge without labels.
  bool Set(double value) { return Set(LabelValues{}, value); }

  // The value of one series; false when it does not exist.
  bool Get(const LabelValues& labels, double& value) const;

  // Removes one series; false when it did not exist.
  bool Delete(const LabelValues& labels);
  // Removes every series whose label values `drop` accepts; returns how many went. `drop` is
  // called under the vector's lock and must not touch the vector.
  size_t DeleteIf(const std::function<bool(const LabelValues&)>& drop);
  // Removes every series.
  void Reset();

  // A copy of all series, ordered by label values.
  std::vector<Series> Snapshot() const;

 private:
  const std::string name_;
  const std::string help_;
  const std::vector<std::string> labelNames_;
  mutable std::mutex mu_;                  // guards series_
  std::map<LabelValues, double> series_;   // label values -> value
};

}  // namespace agent::metrics
