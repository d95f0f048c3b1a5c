// The range check at load, walking the key tables of the schema in record order.
#include "config/ranges.h"

#include <cstdint>

#include "config/schema.h"

namespace agent::config {
namespace {

std::string describe(const schema::Range& range) {
  const std::string top = std::to_string(range.max);
  if (!range.min) return "(at most " + top + ")";
  return "[" + std::to_string(*range.min) + ", " + top + "]";
}

// Checks the ranged keys of `section` (held in `owner`, named `prefix`) and of its nested
// sections; stops at the first key out of range.
common::Status checkSection(const schema::Section& section, const void* owner,
                            const std::string& prefix) {
  for (const schema::Key& key : section.keys) {
    std::string name = prefix.empty() ? "" : prefix + ".";
    name += key.name;
    if (key.type == schema::Type::kSection) {
      common::Status nested = checkSection(*key.section, key.constMember(owner), name);
      if (!nested.ok()) return nested;
      continue;
    }
    if (!key.range) continue;
    const int64_t value = schema::At<int64_t>(key, owner);
    if (value <= key.range->max && (!key.range->min || value >= *key.range->min)) continue;
    return common::Failure(name + " " + std::to_string(value) + " out of range " +
                           describe(*key.range));
  }
  return {};
}

}  // namespace

common::Status CheckRanges(const GlobalConfig& record) {
  return checkSection(schema::Root(), &record, "");
}

}  // namespace agent::config
