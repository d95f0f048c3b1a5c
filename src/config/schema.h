// The configuration schema: for each section of GlobalConfig one table of its keys, each with its
// JSON key, the member of the section struct that holds it, its type, the default its reader
// applies and the range checked at load.
//
// The decoder (ParseConfig), the configuration view (ToJson) and the range check (CheckRanges)
// walk these tables; docs/configuration.md lists the same keys, and a test holds the two
// together. A new key is one line in a table (and one member in config.h).
//
// The tables are constant and built at compile time. A key reaches its member through accessor
// functions generated from the member pointer, and its type follows from the member's type, so a
// walker needs to know neither the section structs nor which key is which.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace agent::config::schema {

// How a key is decoded and shown. kSection keys hold a nested section (Key::section).
enum class Type { kString, kBool, kInt64, kInt32, kDouble, kStringList, kSection };

// The values admitted for an integer key. Without a bottom every value up to the top passes: the
// key's reader replaces small values by its default.
struct Range {
  std::optional<int64_t> min;
  int64_t max;
};

struct Section;

// What the load says about a value the file gives for a key, beside its type and range.
enum class Check {
  kNone,
  // An integer below `Key::replacedBelow` that the key's reader replaces by its default.
  kReplacedBelow,
  // A log level text; one the logger does not know selects INFO.
  kLevelText,
  // A list of regular expressions; one that does not compile never matches.
  kPatterns,
};

struct Key {
  std::string_view name;      // JSON key (matched in any letter case) and name in messages
  std::string_view viewName;  // key in the configuration view
  Type type = Type::kString;
  // The default the key's reader applies, as the operator documentation states it; empty when
  // the reader takes the value as it is. The loader itself applies no default.
  std::string_view readerDefault;
  std::optional<Range> range;  // int64 keys only; nullopt: not checked
  bool masked = false;         // a secret: the view shows a mask in place of the value
  const Section* section = nullptr;  // kSection: the keys of the nested section
  Check check = Check::kNone;
  int64_t replacedBelow = 0;  // Check::kReplacedBelow: values below this one are replaced
  // The member inside the struct of the section that holds the key.
  void* (*member)(void* owner) = nullptr;
  const void* (*constMember)(const void* owner) = nullptr;

  // This key, shown under `name` in the configuration view.
  constexpr Key ShownAs(std::string_view name) const {
    Key copy = *this;
    copy.viewName = name;
    return copy;
  }
  // This key, shown masked in the configuration view.
  constexpr Key Masked() const {
    Key copy = *this;
    copy.masked = true;
    return copy;
  }
  // This key, whose reader replaces a value below `bottom` by its default (readerDefault says
  // which): the load names such a value.
  constexpr Key ReplacedBelow(int64_t bottom) const {
    Key copy = *this;
    copy.check = Check::kReplacedBelow;
    copy.replacedBelow = bottom;
    return copy;
  }
  // This key, whose value the load checks as `check`.
  constexpr Key Checked(Check kind) const {
    Key copy = *this;
    copy.check = kind;
    return copy;
  }
};

struct Section {
  std::span<const Key> keys;
  // The section struct's `present` flag (set when the file gives the section as an object);
  // nullptr for the top level, which is always there.
  bool* (*present)(void* owner) = nullptr;
  const bool* (*constPresent)(const void* owner) = nullptr;
};

// The top level of the file: `ip`, `zk` and the ten sections, in record order.
const Section& Root();

// The member of `key` inside `owner`, the struct of the section that holds the key. `T` must be
// the member's type (std::string, bool, int64_t, int32_t, double, StringList, or the nested
// section's struct), which `key.type` tells.
template <class T>
T& At(const Key& key, void* owner) {
  return *static_cast<T*>(key.member(owner));
}
template <class T>
const T& At(const Key& key, const void* owner) {
  return *static_cast<const T*>(key.constMember(owner));
}

}  // namespace agent::config::schema
