#include "common/json_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "common/quote_prefix.h"

namespace agent::common {
namespace {

std::string foldCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when s[i] does not start one
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Parser message without the library's prefix and without `lastRead`, the text it last read
// (which may be part of a secret, and may be long), bounded like every quote of outside data.
std::string describeParseError(const std::string& what, const std::string& lastRead) {
  std::string text = what;
  if (auto bracket = text.find("] "); !text.empty() && text[0] == '[' && bracket != std::string::npos) {
    text.erase(0, bracket + 2);
  }
  const std::string fragment = "; last read: '" + lastRead + "'";
  if (auto start = text.find(fragment); start != std::string::npos) {
    text.erase(start, fragment.size());
  }
  return QuotePrefix(text);
}

// Where the first bracket that opens a level beyond kMaxJsonDepth stands in `text`, as the
// parser counts lines and columns. Used only after the parser stopped there, so everything before
// that bracket is valid JSON and strings are skipped correctly.
std::string depthError(std::string_view text) {
  size_t depth = 0, line = 1, column = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    } else if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return fmt::format("parse error at line {}, column {}: nesting deeper than {} levels", line,
                     column, kMaxJsonDepth);
}

// Builds the tree from parser events, refusing to open a level beyond kMaxJsonDepth (so the
// tree, whose copy and destruction recurse, never gets deep). Each open container is built on
// the frame stack and moved into its parent when it closes, so no value is ever copied. Members
// of one object whose names fold to the same text share one slot (the first occurrence's), which
// receives each later value in turn.
class TreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // `stream` (may be null) names the array whose elements are handed out instead of kept.
  TreeBuilder(Json& root, const ElementStream* stream) : root_(root), stream_(stream) {}

  // Keeps only the document object's members whose folded names are in `keep`, containers below
  // the document as empty ones of their kind (ParseMembers). `keep` outlives the builder.
  void KeepOnly(const std::vector<std::string>& keep) { keep_ = &keep; }

  bool null() { return skipping() || put(nullptr); }
  bool boolean(bool v) { return skipping() || put(v); }
  bool number_integer(number_integer_t v) { return skipping() || put(v); }
  bool number_unsigned(number_unsigned_t v) { return skipping() || put(v); }
  bool number_float(number_float_t v, const string_t&) { return skipping() || put(v); }
  bool string(string_t& v) { return skipping() || put(std::move(v)); }
  bool binary(binary_t&) { return false; }  // never produced by the text parser

  bool start_object(std::size_t) {
    pendingStreamed_ = false;
    if (skipFrom(true)) return !tooDeep_;
    return open(true);
  }
  bool key(string_t& name) {
    if (skipping()) return true;
    Frame& f = frames_.back();
    std::string folded = foldCase(name);
    if (keep_ != nullptr && std::find(keep_->begin(), keep_->end(), folded) == keep_->end()) {
      f.pending = kDropped;
      return true;
    }
    pendingStreamed_ = frames_.size() == 1 && stream_ != nullptr && !stream_->member.empty() &&
                       folded == foldCase(stream_->member);
    // A repeated member replaces the earlier value: the elements handed out so far are void.
    if (pendingStreamed_ && stream_->begin) stream_->begin();
    auto [it, inserted] = f.slots.try_emplace(std::move(folded), f.members.size());
    if (inserted) f.members.emplace_back(std::move(name), nullptr);
    f.pending = it->second;
    return true;
  }
  bool end_object() {
    if (skip_ > 0) return skipEnd();
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Json object = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    members.reserve(f.members.size());
    for (auto& [name, value] : f.members) members.emplace_back(std::move(name), std::move(value));
    return put(std::move(object));
  }
  bool start_array(std::size_t) {
    const bool streamed = stream_ != nullptr &&
                          (stream_->member.empty() ? frames_.empty() : pendingStreamed_);
    pendingStreamed_ = false;  // arrays inside the streamed one are kept whole
    if (streamed && stream_->member.empty() && stream_->begin) stream_->begin();
    if (skipFrom(false)) return !tooDeep_;
    if (!open(false)) return false;
    frames_.back().streamed = streamed;
    return true;
  }
  bool end_array() {
    if (skip_ > 0) return skipEnd();
    Json array = std::move(frames_.back().array);
    frames_.pop_back();
    return put(std::move(array));
  }
  bool parse_error(std::size_t, const std::string& lastRead,
                   const nlohmann::detail::exception& ex) {
    error_ = describeParseError(ex.what(), lastRead);
    return false;
  }

  const std::string& error() const { return error_; }
  bool tooDeep() const { return tooDeep_; }

 private:
  struct Frame {
    bool isObject = false;
    bool streamed = false;  // the array whose elements go to the stream
    size_t handedOut = 0;   // elements handed to the stream so far
    Json array;  // arrays: the elements so far
    // Objects: the members so far (names not const, so growing moves them), the folded name ->
    // member index, and the member that receives the next value.
    std::vector<std::pair<std::string, Json>> members;
    std::unordered_map<std::string, size_t> slots;
    size_t pending = 0;
  };
  static constexpr size_t kDropped = static_cast<size_t>(-1);  // `pending`: a member not kept

  // Growing the frame stack or a member list moves the values, never copies them.
  static_assert(std::is_nothrow_move_constructible_v<Frame>);
  static_assert(std::is_nothrow_move_constructible_v<std::pair<std::string, Json>>);

  bool open(bool isObject) {
    if (frames_.size() >= kMaxJsonDepth) {
      tooDeep_ = true;
      return false;
    }
    Frame& f = frames_.emplace_back();
    f.isObject = isObject;
    if (!isObject) f.array = Json::array();
    return true;
  }

  // Inside a container that is checked but not kept (KeepOnly).
  bool skipping() const { return skip_ > 0; }
  // With KeepOnly, a container below the document is not built: true when the one starting is
  // skipped (false once it would pass the depth bound, like open).
  bool skipFrom(bool isObject) {
    if (keep_ == nullptr || (skip_ == 0 && frames_.empty())) return false;
    if (frames_.size() + skip_ >= kMaxJsonDepth) {
      tooDeep_ = true;
      return true;
    }
    if (skip_++ == 0) skippedObject_ = isObject;
    return true;
  }
  // The end of a skipped container: the outermost one is kept as an empty one of its kind.
  bool skipEnd() {
    if (--skip_ > 0) return true;
    return put(skippedObject_ ? Json::object() : Json::array());
  }

  // Stores a finished value where the parser is: the root, the next array element or the
  // pending member. With KeepOnly, the elements of a document array and the members not kept
  // are dropped.
  bool put(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
    } else if (Frame& f = frames_.back(); f.isObject) {
      if (f.pending != kDropped) f.members[f.pending].second = std::move(value);
    } else if (keep_ != nullptr) {
      // a document array: checked, not kept
    } else if (f.streamed) {
      stream_->element(std::move(value), f.handedOut++);
    } else {
      f.array.push_back(std::move(value));
    }
    return true;
  }

  Json& root_;
  const ElementStream* stream_;
  const std::vector<std::string>* keep_ = nullptr;
  size_t skip_ = 0;               // open containers being skipped
  bool skippedObject_ = false;    // the kind of the outermost one
  bool pendingStreamed_ = false;  // the pending member of the document is the streamed one
  std::vector<Frame> frames_;
  std::string error_;
  bool tooDeep_ = false;
};

// A position in the text that reports, every ElementStream::kProgressStep bytes, how far the
// parser has read (the parser reads each byte once, in order).
class ProgressIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ProgressIterator(const char* at, const char* begin, const std::function<void(size_t)>* progress)
      : at_(at), begin_(begin), progress_(progress) {}

  reference operator*() const { return *at_; }
  ProgressIterator& operator++() {
    ++at_;
    if (progress_ != nullptr && ++sinceReport_ == ElementStream::kProgressStep) {
      sinceReport_ = 0;
      // The byte just passed may still be held by the lexer: report only what lies before it.
      (*progress_)(static_cast<size_t>(at_ - begin_) - 1);
    }
    return *this;
  }
  bool operator==(const ProgressIterator& other) const { return at_ == other.at_; }
  bool operator!=(const ProgressIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char* begin_;
  const std::function<void(size_t)>* progress_;
  size_t sinceReport_ = 0;
};

Result<Json> parseText(std::string_view text, bool strict, const ElementStream* stream = nullptr,
                       const std::vector<std::string>* keep = nullptr) {
  std::string repaired;
  const std::function<void(size_t)>* progress =
      stream != nullptr && stream->progress ? &stream->progress : nullptr;
  if (!validUtf8(text)) {
    repaired = ReplaceInvalidUtf8(text);
    text = repaired;
    progress = nullptr;
  }
  Json tree;
  TreeBuilder builder(tree, stream);
  if (keep != nullptr) builder.KeepOnly(*keep);
  const char* begin = text.data();
  bool ok = Json::sax_parse(ProgressIterator(begin, begin, progress),
                            ProgressIterator(begin + text.size(), begin, nullptr), &builder,
                            nlohmann::json::input_format_t::json, strict);
  if (!ok) {
    if (builder.tooDeep()) return Failure(depthError(text));
    return Failure(builder.error().empty() ? "invalid JSON" : builder.error());
  }
  return tree;
}

}  // namespace

Result<Json> Parse(std::string_view text) { return parseText(text, true); }

Result<Json> ParseFirst(std::string_view text) { return parseText(text, false); }

Result<Json> ParseStreaming(std::string_view text, bool strict, const ElementStream& stream) {
  return parseText(text, strict, &stream);
}

Result<Json> ParseMembers(std::string_view text, const std::vector<std::string_view>& keep) {
  std::vector<std::string> folded;
  folded.reserve(keep.size());
  for (std::string_view name : keep) folded.push_back(foldCase(name));
  return parseText(text, true, nullptr, &folded);
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

// Bytes below 0x80 that are written as they are.
constexpr bool isPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendAsciiEscape(unsigned char c, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

}  // namespace

void AppendQuoted(std::string_view text, std::string& out) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;  // copy runs of plain bytes in one go
    while (run < text.size() && isPlainAscii(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendAsciiEscape(c, out);
      ++i;
      continue;
    }
    const size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else if (text.substr(i, n) == "\xE2\x80\xA8") {
      out += "\\u2028";
      i += n;
    } else if (text.substr(i, n) == "\xE2\x80\xA9") {
      out += "\\u2029";
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

std::string QuoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(text, out);
  return out;
}

std::string FormatFloat(double value) {
  if (!std::isfinite(value)) return "null";
  double magnitude = std::fabs(value);
  bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                              exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  // Two-digit negative exponents lose their leading zero: 1e-07 becomes 1e-7.
  size_t n = text.size();
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  return text;
}

std::string KindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a fractional or exponent number";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    default: return "an unsupported value";
  }
}

// The first error in document order: ranks are member positions from the document down, so
// comparing them lexicographically compares places in the text.
struct Object::Errors {
  std::vector<size_t> rank;
  std::optional<DecodeError> first;
};

Object::Object(const Json& value, std::string path)
    : Object(value, std::move(path), {}, std::make_shared<Errors>()) {}

Object::Object(const Json& value, std::string path, std::vector<size_t> rank,
               std::shared_ptr<Errors> errors)
    : value_(&value), path_(std::move(path)), rank_(std::move(rank)), errors_(std::move(errors)) {
  if (!value.is_object() && !value.is_null()) {
    std::string where = path_.empty() ? "the document" : "key " + path_;
    record(rank_, {path_, fmt::format("cannot decode {} into {} of type object", KindOf(value), where),
                   value.type()});
  }
}

const Json* Object::Find(std::string_view key) const {
  auto m = member(key);
  return m ? m->value : nullptr;
}

std::optional<Object::Member> Object::member(std::string_view key) const {
  if (!value_->is_object()) return std::nullopt;
  const auto& members = static_cast<const Json::object_t::Container&>(value_->get_ref<const Json::object_t&>());
  for (size_t i = 0; i < members.size(); ++i) {
    if (equalFold(members[i].first, key)) return Member{&members[i].second, i};
  }
  return std::nullopt;
}

std::string Object::keyPath(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  return fmt::format("{}.{}", path_, key);
}

void Object::record(std::vector<size_t> rank, DecodeError error) const {
  if (errors_->first && errors_->rank <= rank) return;
  errors_->rank = std::move(rank);
  errors_->first = std::move(error);
}

void Object::typeError(const Member& m, std::string_view key, std::string_view type) const {
  std::vector<size_t> rank = rank_;
  rank.push_back(m.index);
  std::string path = keyPath(key);
  record(std::move(rank), {path, fmt::format("cannot decode {} into key {} of type {}",
                                             KindOf(*m.value), path, type),
                           m.value->type()});
}

std::optional<DecodeError> Object::Error() const { return errors_->first; }

bool Object::String(std::string_view key, std::string& out) const {
  auto m = member(key);
  if (!m || m->value->is_null()) return false;
  if (!m->value->is_string()) {
    typeError(*m, key, "string");
    return false;
  }
  out = m->value->get_ref<const std::string&>();
  return true;
}

bool Object::Bool(std::string_view key, bool& out) const {
  auto m = member(key);
  if (!m || m->value->is_null()) return false;
  if (!m->value->is_boolean()) {
    typeError(*m, key, "bool");
    return false;
  }
  out = m->value->get<bool>();
  return true;
}

namespace {
// The integer held by `v` when it is a JSON integer within [lo, hi].
std::optional<int64_t> integerIn(const Json& v, int64_t lo, int64_t hi) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  return std::nullopt;
}
}  // namespace

bool Object::Int64(std::string_view key, int64_t& out) const {
  auto m = member(key);
  if (!m || m->value->is_null()) return false;
  auto v = integerIn(*m->value, std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max());
  if (!v) {
    typeError(*m, key, m->value->is_number_integer() ? "int64 (out of range)" : "int64");
    return false;
  }
  out = *v;
  return true;
}

bool Object::Int32(std::string_view key, int32_t& out) const {
  auto m = member(key);
  if (!m || m->value->is_null()) return false;
  auto v = integerIn(*m->value, std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max());
  if (!v) {
    typeError(*m, key, m->value->is_number_integer() ? "int32 (out of range)" : "int32");
    return false;
  }
  out = static_cast<int32_t>(*v);
  return true;
}

bool Object::Double(std::string_view key, double& out) const {
  auto m = member(key);
  if (!m || m->value->is_null()) return false;
  if (!m->value->is_number() || !std::isfinite(m->value->get<double>())) {
    typeError(*m, key, m->value->is_number() ? "float64 (out of range)" : "float64");
    return false;
  }
  out = m->value->get<double>();
  return true;
}

bool Object::StringList(std::string_view key, std::optional<std::vector<std::string>>& out) const {
  auto m = member(key);
  if (!m || m->value->is_null()) return false;
  if (!m->value->is_array()) {
    typeError(*m, key, "list of strings");
    return false;
  }
  std::vector<std::string> list;
  const Json& array = *m->value;
  for (size_t i = 0; i < array.size(); ++i) {
    const Json& element = array[i];
    if (element.is_string()) {
      list.push_back(element.get<std::string>());
    } else if (element.is_null()) {
      list.emplace_back();
    } else {
      std::vector<size_t> rank = rank_;
      rank.push_back(m->index);
      rank.push_back(i);
      std::string path = fmt::format("{}[{}]", keyPath(key), i);
      record(std::move(rank), {path, fmt::format("cannot decode {} into key {} of type string",
                                                 KindOf(element), path),
                               element.type()});
      return false;
    }
  }
  out = std::move(list);
  return true;
}

std::optional<Object> Object::Section(std::string_view key) const {
  auto m = member(key);
  if (!m || m->value->is_null()) return std::nullopt;
  if (!m->value->is_object()) {
    typeError(*m, key, "object");
    return std::nullopt;
  }
  std::vector<size_t> rank = rank_;
  rank.push_back(m->index);
  return Object(*m->value, keyPath(key), std::move(rank), errors_);
}

}  // namespace agent::common
