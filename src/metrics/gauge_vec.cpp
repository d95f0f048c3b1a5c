/*
 * Stores each gauge family's series in a std::map keyed by the vector of label values, guarded by
 * one mutex that every operation holds for its whole run. Snapshot returns a copy, so callers
 * format it without holding the lock.
 */
#include "metrics/gauge_vec.h"

namespace agent::metrics {

std::string FullName(const std::string& ns, const std::string& subsystem, const std::string& name) {
  std::string out;
  // FullName("agent", "", "cpu") gives "agent_cpu", and three empty parts give "".
  for (const std::string* part : {&ns, &subsystem, &name}) {
    if (part->empty()) continue;
    if (!out.empty()) out += '_';
    out += *part;
  }
  return out;
}

GaugeVec::GaugeVec(std::string name, std::string help, std::vector<std::string> labelNames)
    : name_(std::move(name)), help_(std::move(help)), labelNames_(std::move(labelNames)) {}

bool GaugeVec::Set(const LabelValues& labels, double value) {
  // Only Set checks the count. In Get and Delete, a key of the wrong length simply matches
  // nothing.
  if (labels.size() != labelNames_.size()) return false;
  std::lock_guard lock(mu_);
  // An existing series is overwritten, and a new one is created otherwise.
  series_[labels] = value;
  return true;
}

bool GaugeVec::Get(const LabelValues& labels, double& value) const {
  std::lock_guard lock(mu_);
  auto it = series_.find(labels);
  if (it == series_.end()) return false;
  value = it->second;
  return true;
}

bool GaugeVec::Delete(const LabelValues& labels) {
  std::lock_guard lock(mu_);
  return series_.erase(labels) > 0;
}

size_t GaugeVec::DeleteIf(const std::function<bool(const LabelValues&)>& drop) {
  std::lock_guard lock(mu_);
  return std::erase_if(series_, [&drop](const auto& series) { return drop(series.first); });
}

void GaugeVec::Reset() {
  std::lock_guard lock(mu_);
  series_.clear();
}

std::vector<GaugeVec::Series> GaugeVec::Snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<Series> out;
  out.reserve(series_.size());
  // Map order is lexicographic over the label-value vectors, compared in declared label order.
  for (const auto& [labels, value] : series_) out.push_back({labels, value});
  return out;
}

}  // namespace agent::metrics
