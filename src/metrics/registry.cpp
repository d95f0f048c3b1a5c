#include "metrics/registry.h"

#include <algorithm>

#include "metrics/exposition.h"

namespace agent::metrics {

bool Registry::Register(std::shared_ptr<GaugeVec> gauge) {
  if (!gauge) return false;
  std::lock_guard lock(mu_);
  for (const auto& f : families_) {
    if (f->Name() == gauge->Name()) return false;
  }
  families_.push_back(std::move(gauge));
  return true;
}

bool Registry::IsRegistered(const std::string& name) const {
  std::lock_guard lock(mu_);
  return std::any_of(families_.begin(), families_.end(),
                     [&](const auto& f) { return f->Name() == name; });
}

std::vector<std::shared_ptr<GaugeVec>> Registry::Families() const {
  std::lock_guard lock(mu_);
  return families_;
}

std::string Registry::Gather() const {
  std::vector<std::shared_ptr<GaugeVec>> families = Families();
  std::sort(families.begin(), families.end(),
            [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
  std::string out;
  for (const auto& f : families) WriteFamily(*f, out);
  return out;
}

Registry& DefaultRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace agent::metrics
