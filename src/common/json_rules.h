// The decoding rules every JSON reader of the agent follows (configuration file, local push API,
// disk spool records):
//  - member names match regardless of ASCII letter case; members of unknown names are ignored;
//  - a member repeated in one object (also under another letter case) takes its last value in
//    document order;
//  - integers are strict: 10.5, 1e2 or "10" for an integer member fail, and the value must fit
//    the target type (int32, int64);
//  - strings must be JSON strings, booleans JSON booleans, floating-point members JSON numbers;
//  - null (or an absent member) leaves the target as it is, so a fresh record keeps its zero value;
//  - invalid UTF-8 inside the text reads as U+FFFD per bad byte; any other malformed JSON fails;
//  - arrays and objects nest at most kMaxJsonDepth levels: deeper text fails to parse, before
//    any of it is built (so outside input cannot make the tree, or the stack, deep).
//
// Writing follows the matching rules: QuoteString and FormatFloat give the text of a JSON string
// and of a floating-point number as the agent writes them everywhere.
//
// Use: Parse the text into a Json tree, then read it through an Object view with typed getters.
// A getter that meets a wrong type records an error and leaves its target alone, so a reader can
// call every getter and check Error() once at the end. Error() reports the first failure in
// document order (not in call order), with a message naming the member's key path. Messages
// never contain member values (they may be secrets).
//
// Views are cheap, hold a reference to the tree (which must outlive them) and are used by one
// thread at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace agent::common {

// The tree: objects keep their members in document order.
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects Parse accepts ("[[1]]" is two levels): far beyond
// any real record.
inline constexpr size_t kMaxJsonDepth = 64;

// Parses `text` as exactly one JSON value (white space around it allowed). Members whose names
// differ only in letter case collapse into one, which holds the value of the last occurrence at
// the position of the first. A failure describes the fault in a bounded text that never quotes
// the input.
Result<Json> Parse(std::string_view text);

// Like Parse, but reads only the first JSON value of `text`; whatever follows it is not looked at.
Result<Json> ParseFirst(std::string_view text);

// One array of a document whose elements are handed out one by one as the parser completes them,
// instead of being kept in the tree: the document itself when `member` is empty, otherwise the
// document's member `member` (name in any letter case). In the tree that array stays empty, so a
// large list costs one element's tree at a time.
struct ElementStream {
  std::string_view member;
  // Called when the array (or the member) begins, and again when a repeated member replaces it:
  // what was handed out before is void. May be empty.
  std::function<void()> begin;
  // Each element in document order, with its index in the array.
  std::function<void(Json&& element, size_t index)> element;
  // Called as the parser moves on (about every kProgressStep bytes) with the number of bytes of
  // the text it will not read again, so a caller may give that part's memory back. Not called
  // when the text had to be repaired (invalid UTF-8): the parser then reads a copy. May be empty.
  std::function<void(size_t read)> progress;
  static constexpr size_t kProgressStep = size_t{1} << 20;
};

// Parse (`strict`) or ParseFirst (not `strict`) with the elements of `stream`'s array handed out.
// A failure of the text is reported as Parse reports it, also after elements were handed out.
Result<Json> ParseStreaming(std::string_view text, bool strict, const ElementStream& stream);

// Parse, keeping of the document only what a reader of a few top-level members needs: the
// members of a document object named in `keep` (any letter case), each a scalar or, for an array
// or object, an empty one of its kind (so a type fault still names it); every other value is
// checked as Parse checks it and dropped. The tree then stays small whatever the text holds.
Result<Json> ParseMembers(std::string_view text, const std::vector<std::string_view>& keep);

// `text` with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text);

// "a string", "a number", "an object"... for messages about a value of the wrong type.
std::string KindOf(const Json& value);

// `text` as a JSON string literal: quotes and backslashes escaped, control characters as \b, \f,
// \n, \r, \t or \u00XX, "<", ">" and "&" as \u003c, \u003e, \u0026, U+2028 and U+2029 as
// \u2028 and \u2029, and every byte of invalid UTF-8 as \ufffd.
std::string QuoteString(std::string_view text);
// The same literal appended to `out` (for writers that build a line in one buffer).
void AppendQuoted(std::string_view text, std::string& out);

// Shortest text that reads back as the same double, in plain notation except for magnitudes
// below 1e-6 or from 1e21 on (then 1e+21, 1.5e-7). NaN and infinities give "null".
std::string FormatFloat(double value);

struct DecodeError {
  std::string key;      // key path of the faulty member, e.g. "package.queuelen" or "[3].Value"
  std::string message;  // one line naming the key and the expected type
  Json::value_t found = Json::value_t::null;  // JSON type that was given
};

// A case-insensitive, typed view of one JSON object (see the file comment for the rules).
class Object {
 public:
  // Views `value` under the key path `path` ("" for the document itself). A null value views an
  // empty object; any other value that is not an object records an error.
  explicit Object(const Json& value, std::string path = {});

  // The member named `key` in any letter case (null members included), or nullptr.
  const Json* Find(std::string_view key) const;

  // Typed getters. Absent or null member: `out` unchanged, returns false. Wrong type or out of
  // range: error recorded, `out` unchanged, returns false. Otherwise stores and returns true.
  bool String(std::string_view key, std::string& out) const;
  bool Bool(std::string_view key, bool& out) const;
  bool Int64(std::string_view key, int64_t& out) const;
  bool Int32(std::string_view key, int32_t& out) const;
  bool Double(std::string_view key, double& out) const;
  // A list of strings: null elements read as "". An absent or null member leaves `out` as it is
  // (nullopt for a fresh record); [] gives an empty list.
  bool StringList(std::string_view key, std::optional<std::vector<std::string>>& out) const;

  // The nested object under `key`, sharing this view's error record; nullopt when the member is
  // absent, null, or not an object (the last records an error).
  std::optional<Object> Section(std::string_view key) const;

  // The first error in document order recorded by this view and the sections taken from it.
  std::optional<DecodeError> Error() const;
  bool Ok() const { return !Error(); }

 private:
  struct Errors;
  struct Member {
    const Json* value = nullptr;
    size_t index = 0;  // position in the object, for document order
  };
  Object(const Json& value, std::string path, std::vector<size_t> rank,
         std::shared_ptr<Errors> errors);
  std::optional<Member> member(std::string_view key) const;
  std::string keyPath(std::string_view key) const;
  void record(std::vector<size_t> rank, DecodeError error) const;
  void typeError(const Member& m, std::string_view key, std::string_view type) const;

  const Json* value_;
  std::string path_;
  std::vector<size_t> rank_;  // member positions leading from the document to this object
  std::shared_ptr<Errors> errors_;
};

}  // namespace agent::common
