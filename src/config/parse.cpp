// Decoding of the configuration file into a GlobalConfig (the shared JSON decoding rules apply:
// keys in any letter case, unknown keys ignored (the load names them), the last of repeated keys
// wins, strict types), walking the key tables of the schema. A section that is absent or null
// keeps the zero values of its keys and `present` false. A decoded record is then checked against
// the ranges of its sizes and durations.
#include <utility>

#include "common/json_rules.h"
#include "config/config.h"
#include "config/load_warnings.h"
#include "config/ranges.h"
#include "config/schema.h"

namespace agent::config {
namespace {

using common::Object;
using schema::At;
using schema::Type;

void readSection(const Object& object, const schema::Section& section, void* owner);

// Reads `key` of `object` with the typed getter `get` into its member in `owner`.
template <class T>
void read(const Object& object, const schema::Key& key, void* owner,
          bool (Object::*get)(std::string_view, T&) const) {
  (object.*get)(key.name, At<T>(key, owner));
}

// Reads `key` of `object` into its member in `owner`; a wrong type is recorded in the view.
void readKey(const Object& object, const schema::Key& key, void* owner) {
  switch (key.type) {
    case Type::kString: return read(object, key, owner, &Object::String);
    case Type::kBool: return read(object, key, owner, &Object::Bool);
    case Type::kInt64: return read(object, key, owner, &Object::Int64);
    case Type::kInt32: return read(object, key, owner, &Object::Int32);
    case Type::kDouble: return read(object, key, owner, &Object::Double);
    case Type::kStringList: return read(object, key, owner, &Object::StringList);
    case Type::kSection:
      if (auto nested = object.Section(key.name)) {
        readSection(*nested, *key.section, key.member(owner));
      }
      return;
  }
}

void readSection(const Object& object, const schema::Section& section, void* owner) {
  if (section.present) *section.present(owner) = true;
  for (const schema::Key& key : section.keys) readKey(object, key, owner);
}

}  // namespace

common::Result<ReadResult> ReadConfig(const std::string& text) {
  const common::Result<common::Json> doc = common::Parse(text);
  if (!doc.ok()) return doc.status();
  Object root(*doc);
  ReadResult read;
  readSection(root, schema::Root(), &read.record);
  if (auto e = root.Error()) return common::Failure(e->message);
  if (common::Status ranges = CheckRanges(read.record); !ranges.ok()) return ranges;
  read.warnings = LoadWarnings(*doc, read.record);
  return read;
}

common::Result<GlobalConfig> ParseConfig(const std::string& text) {
  common::Result<ReadResult> read = ReadConfig(text);
  if (!read.ok()) return read.status();
  return std::move(read->record);
}

}  // namespace agent::config
