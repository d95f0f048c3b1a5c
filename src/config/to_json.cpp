// The configuration view: the record as compact JSON, walking the key tables of the schema in
// record order; zero values written, null for an absent section or list, masked keys masked.
#include "common/json_rules.h"
#include "config/config.h"
#include "config/schema.h"

namespace agent::config {
namespace {

using schema::At;
using schema::Type;

// Declared ahead because writeValue and writeSection call each other for nested sections.
void writeSection(const schema::Section& section, const void* owner, std::string& out);

void writeList(const StringList& list, std::string& out) {
  // An absent list is written as null, and an empty one as [].
  if (!list) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += ',';
    common::AppendQuoted((*list)[i], out);
  }
  out += ']';
}

void writeValue(const schema::Key& key, const void* owner, std::string& out) {
  // Masking is checked before the type, so a masked key never reaches the record's value.
  if (key.masked) {
    common::AppendQuoted(kMaskedToken, out);
    return;
  }
  switch (key.type) {
    case Type::kString:
      common::AppendQuoted(At<std::string>(key, owner), out);
      return;
    case Type::kBool:
      out += At<bool>(key, owner) ? "true" : "false";
      return;
    case Type::kInt64:
      out += std::to_string(At<int64_t>(key, owner));
      return;
    // Int32 keys need their own case: At must be given the member's exact type to read it at the
    // right width.
    case Type::kInt32:
      out += std::to_string(At<int32_t>(key, owner));
      return;
    case Type::kDouble:
      out += common::FormatFloat(At<double>(key, owner));
      return;
    case Type::kStringList:
      writeList(At<StringList>(key, owner), out);
      return;
    case Type::kSection:
      // Passes the nested struct itself, so that writeSection can test its present flag.
      writeSection(*key.section, key.constMember(owner), out);
      return;
  }
}

void writeSection(const schema::Section& section, const void* owner, std::string& out) {
  // The root has no present accessor, so it is always written as an object; a nested section the
  // file did not give becomes null.
  if (section.constPresent && !*section.constPresent(owner)) {
    out += "null";
    return;
  }
  out += '{';
  bool first = true;
  for (const schema::Key& key : section.keys) {
    if (!first) out += ',';
    first = false;
    // The view uses viewName, which ShownAs may have set apart from the JSON key.
    common::AppendQuoted(key.viewName, out);
    out += ':';
    writeValue(key, owner, out);
  }
  out += '}';
}

}  // namespace

std::string ToJson(const GlobalConfig& record) {
  std::string out;
  writeSection(schema::Root(), &record, out);
  return out;
}

}  // namespace agent::config
