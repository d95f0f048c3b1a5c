/*
 * Keeps registered families in insertion order, unique by name, under a mutex. Gather renders each
 * family into a map keyed by name, so the output comes out sorted by name. Extra samples only fill
 * names that no family has taken.
 */
#include "metrics/registry.h"

#include <algorithm>
#include <map>

#include "metrics/exposition.h"

namespace agent::metrics {

bool Registry::Register(std::shared_ptr<GaugeVec> gauge) {
  // A null pointer or a name already taken is refused, and the first registration stays.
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

std::string Registry::Gather(const std::vector<Sample>& extra) const {
  // Each family's text by its name; a registered family wins over an extra of the same name.
  std::map<std::string, std::string> texts;
  // Families() copies the pointers so the registry lock is not held while writing. A family with
  // no series still claims its name with empty text, so an extra sample of that name is dropped.
  for (const auto& f : Families()) WriteFamily(*f, texts[f->Name()]);
  for (const Sample& s : extra) {
    if (!texts.contains(s.name)) WriteSample(s, texts[s.name]);
  }
  std::string out;
  for (const auto& [name, text] : texts) out += text;
  return out;
}

Registry& DefaultRegistry() {
  // The function-local static is built on first use, and C++ guarantees that initialization
  // happens once even under concurrent calls.
  static Registry registry;
  return registry;
}

}  // namespace agent::metrics
