/*
 * Walks the parsed JSON document alongside the schema's key tables and the decoded record,
 * producing one warning line for each mistake the decoder tolerated. walk recurses into nested
 * sections, hands unknown names to unknownKeyLine for a suggestion and known values to checkValue,
 * which reads the decoded member through schema::At. LoadWarnings caps the list and appends a
 * count of the lines it dropped.
 */
#include "config/load_warnings.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <optional>
#include <string_view>

#include "common/quote_prefix.h"
#include "config/key_suggestion.h"
#include "config/schema.h"
#include "log/level.h"

namespace agent::config {
namespace {

using schema::At;
using schema::Check;
using schema::Type;

// The size test short-circuits, so EditDistance only runs on names of equal length.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && EditDistance(a, b) == 0;
}

// Top-level keys get no prefix: joined("", "log") is "log", joined("log", "logdir") is
// "log.logdir".
std::string joined(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

const schema::Key* findKey(const schema::Section& section, std::string_view name) {
  for (const schema::Key& key : section.keys) {
    if (sameName(key.name, name)) return &key;
  }
  return nullptr;
}

// Every path of the schema whose last key is `name`, in table order.
void pathsNamed(const schema::Section& section, const std::string& path, std::string_view name,
                std::vector<std::string>& out) {
  for (const schema::Key& key : section.keys) {
    const std::string full = joined(path, key.name);
    if (sameName(key.name, name)) out.push_back(full);
    if (key.type == Type::kSection) pathsNamed(*key.section, full, name, out);
  }
}

std::string unknownKeyLine(const schema::Section& section, const std::string& path,
                           std::string_view name) {
  std::string line = fmt::format("unknown key {} is ignored",
                                 common::QuoteString(common::QuotePrefix(joined(path, name))));
  std::vector<std::string_view> siblings;
  for (const schema::Key& key : section.keys) siblings.push_back(key.name);
  // A close sibling in the same section wins; only without one are matching paths from the whole
  // schema listed.
  if (std::optional<std::string> close = ClosestKey(name, siblings)) {
    return line + fmt::format(", did you mean {}?", common::QuoteString(joined(path, *close)));
  }
  std::vector<std::string> elsewhere;
  // The search starts at Root, not at the current section, so a stray top-level logdir is answered
  // with log.logdir.
  pathsNamed(schema::Root(), "", name, elsewhere);
  for (size_t i = 0; i < elsewhere.size(); ++i) {
    line += (i == 0 ? ", did you mean " : " or ") + common::QuoteString(elsewhere[i]);
  }
  // The question mark closes only a suggestion that was opened.
  return elsewhere.empty() ? line : line + "?";
}

void checkPatterns(const StringList& list, const std::string& path,
                   std::vector<std::string>& out) {
  // A list that is not set gives no lines.
  if (!list) return;
  RE2::Options options;
  // RE2 does not log the bad pattern itself; its error text goes into the warning line instead.
  options.set_log_errors(false);
  for (size_t i = 0; i < list->size(); ++i) {
    const RE2 re((*list)[i], options);
    if (re.ok()) continue;
    out.push_back(fmt::format("{}[{}] {} is not a valid regular expression ({}): it never matches",
                              path, i, common::QuoteString(common::QuotePrefix((*list)[i])),
                              common::QuotePrefix(re.error())));
  }
}

// The checks of the key's value, given in the file at `path`.
void checkValue(const schema::Key& key, const void* owner, const std::string& path,
                std::vector<std::string>& out) {
  switch (key.check) {
    case Check::kNone:
      return;
    case Check::kReplacedBelow: {
      const int64_t value = At<int64_t>(key, owner);
      // With replacedBelow 1, a heartbeat interval of 0 gives "heartbeat.interval 0 is replaced by
      // the default (below 1: 60)".
      if (value < key.replacedBelow) {
        out.push_back(fmt::format("{} {} is replaced by the default ({})", path, value,
                                  key.readerDefault));
      }
      return;
    }
    case Check::kLevelText: {
      const std::string& text = At<std::string>(key, owner);
      // An empty text is not reported; the reader's default applies to it.
      if (!text.empty() && !log::IsLevelText(text)) {
        out.push_back(fmt::format(
            "{} {} is not a level (DEBUG, INFO, WARN, ERROR, or the same in lower case): INFO is "
            "used",
            path, common::QuoteString(common::QuotePrefix(text))));
      }
      return;
    }
    case Check::kPatterns:
      checkPatterns(At<StringList>(key, owner), path, out);
      return;
  }
}

void walk(const common::Json& object, const schema::Section& section, const void* owner,
          const std::string& path, std::vector<std::string>& out) {
  // A section given as a non-object value yields no lines here.
  if (!object.is_object()) return;
  for (const auto& [name, value] : object.items()) {
    const schema::Key* key = findKey(section, name);
    if (key == nullptr) {
      out.push_back(unknownKeyLine(section, path, name));
      continue;
    }
    // A null value is neither checked nor descended into, since its section keeps its zero values.
    if (value.is_null()) continue;
    // The path uses the schema's spelling of the key, not the spelling found in the file.
    const std::string full = joined(path, key->name);
    if (key->type == Type::kSection) {
      // The owner moves to the nested struct, so At reads members of that section.
      walk(value, *key->section, key->constMember(owner), full, out);
    } else {
      checkValue(*key, owner, full, out);
    }
  }
}

}  // namespace

std::vector<std::string> LoadWarnings(const common::Json& doc, const GlobalConfig& record) {
  std::vector<std::string> out;
  walk(doc, schema::Root(), &record, "", out);
  // With 53 lines, the first 50 are kept and "3 more mistakes of these kinds are not shown" makes
  // 51.
  if (out.size() > kMaxLoadWarnings) {
    const size_t more = out.size() - kMaxLoadWarnings;
    out.resize(kMaxLoadWarnings);
    out.push_back(fmt::format("{} more mistakes of these kinds are not shown", more));
  }
  return out;
}

}  // namespace agent::config
