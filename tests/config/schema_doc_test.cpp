// The operator documentation of the configuration (docs/configuration.md) against the schema:
// every key the agent decodes has a row in the key tables, every row names a key of the schema,
// and the type, range and default a row states are those of the schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/schema.h"
#include "testlib/process.h"

namespace agent::config {
namespace {

using schema::Type;

// One row of a key table: the cells by column header.
using Row = std::map<std::string, std::string>;

std::string trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line.substr(1));  // past the leading "|"
  for (std::string cell; std::getline(in, cell, '|');) out.push_back(trim(cell));
  return out;
}

std::string withoutBackticks(std::string text) {
  std::erase(text, '`');
  return text;
}

// The rows of the tables of the "## Keys" chapter, by key ("`ip`" gives "ip"). A row whose key
// cell is not one key in backticks fails the test: each key has a row of its own.
std::map<std::string, Row> documentedKeys() {
  std::istringstream doc(testlib::ReadFile(AGENT_SOURCE_DIR "/docs/configuration.md"));
  std::map<std::string, Row> keys;
  bool inKeys = false;
  std::vector<std::string> header;
  for (std::string line; std::getline(doc, line);) {
    if (line.starts_with("## ")) inKeys = line == "## Keys";
    if (!inKeys) continue;
    if (!line.starts_with("|")) {
      header.clear();
      continue;
    }
    std::vector<std::string> row = cells(line);
    if (header.empty()) {
      header = row;
      continue;
    }
    if (row.front().starts_with("---")) continue;
    const std::string& key = row.front();
    const bool oneKey = key.size() > 2 && key.front() == '`' && key.back() == '`' &&
                        key.find('`', 1) == key.size() - 1;
    if (!oneKey) {
      ADD_FAILURE() << "not one key in backticks: " << key;
      continue;
    }
    Row& fields = keys[key.substr(1, key.size() - 2)];
    for (size_t i = 1; i < row.size() && i < header.size(); ++i) fields[header[i]] = row[i];
  }
  return keys;
}

// Every key of the schema by its full name ("collector.filesys.mountPoint.whitelist"), sections
// included.
void collect(const schema::Section& section, const std::string& prefix,
             std::map<std::string, const schema::Key*>& out) {
  for (const schema::Key& key : section.keys) {
    const std::string name = prefix + std::string(key.name);
    out[name] = &key;
    if (key.type == Type::kSection) collect(*key.section, name + ".", out);
  }
}

std::string typeText(const schema::Key& key) {
  switch (key.type) {
    case Type::kString: return "string";
    case Type::kBool: return "boolean";
    case Type::kInt64: return "integer";
    case Type::kInt32: return "integer, 32-bit";
    case Type::kDouble: return "number";
    case Type::kStringList: return "list of";
    case Type::kSection: return "section";
  }
  return "?";
}

std::string rangeText(const schema::Range& range) {
  const std::string top = std::to_string(range.max);
  if (!range.min) return "at most " + top;
  return std::to_string(*range.min) + " to " + top;
}

// The range cell: the schema's range, optionally followed by a note in parentheses; empty or
// "not checked ..." for a key without one.
void expectRange(const std::string& name, const schema::Key& key, const Row& row) {
  const auto cell = row.find("Range");
  const std::string text = cell == row.end() ? "" : cell->second;
  if (!key.range) {
    EXPECT_TRUE(text.empty() || text.starts_with("not checked")) << name << ": " << text;
    return;
  }
  const std::string want = rangeText(*key.range);
  EXPECT_TRUE(text == want || text.starts_with(want + " (")) << name << ": " << text
                                                               << ", schema: " << want;
}

// The default cell, without markup; "none" states no default.
void expectDefault(const std::string& name, const schema::Key& key, const Row& row) {
  std::string text;
  for (const auto& [column, value] : row) {
    if (column.starts_with("Default")) text = withoutBackticks(value);
  }
  if (text == "none") text.clear();
  EXPECT_EQ(text, key.readerDefault) << name;
}

TEST(ConfigurationDoc, ListsEveryKeyOfTheSchemaWithItsTypeRangeAndDefault) {
  std::map<std::string, const schema::Key*> keys;
  collect(schema::Root(), "", keys);
  const std::map<std::string, Row> documented = documentedKeys();
  ASSERT_FALSE(documented.empty());

  for (const auto& [name, row] : documented) {
    const auto found = keys.find(name);
    if (found == keys.end()) {
      ADD_FAILURE() << "documented key not in the schema: " << name;
      continue;
    }
    const schema::Key& key = *found->second;
    const auto typeCell = row.find("Type");
    const std::string type = typeCell == row.end() ? "" : typeCell->second;
    EXPECT_TRUE(type.starts_with(typeText(key))) << name << ": " << type;
    if (key.type == Type::kInt64) {
      EXPECT_EQ(type.find("32-bit"), std::string::npos) << name;
    }
    if (key.type == Type::kSection) continue;
    expectRange(name, key, row);
    expectDefault(name, key, row);
  }
  for (const auto& [name, key] : keys) {
    const auto row = documented.find(name);
    if (key->type != Type::kSection) {
      EXPECT_TRUE(row != documented.end()) << "undocumented key: " << name;
    }
    if (key->viewName == key->name) continue;
    // A key shown under another name in the view says so.
    ASSERT_TRUE(row != documented.end()) << name;
    const auto use = row->second.find("Use");
    ASSERT_TRUE(use != row->second.end()) << name;
    EXPECT_THAT(use->second, testing::HasSubstr('"' + std::string(key->viewName) + '"')) << name;
  }
}

}  // namespace
}  // namespace agent::config
