#include "cache/spool_record.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/json_rules.h"

namespace agent::cache {
namespace {

void AppendInt(int64_t v, std::string& out) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, result.ptr);
}

void AppendKey(const char* key, bool& first, std::string& out) {
  out += first ? "{\"" : ",\"";
  first = false;
  out += key;
  out += "\":";
}

// Shortest round-trip digits of `value` with its decimal exponent: value = 0.d1d2... * 10^point.
// (std::to_chars in fixed form prints large values with all their exact digits, so the plain
// form is built from the shortest scientific digits.)
std::string PlainFromScientific(const char* first, const char* last) {
  std::string_view text(first, static_cast<size_t>(last - first));
  std::string out;
  if (!text.empty() && text[0] == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  std::erase(digits, '.');
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
  return out;
}

}  // namespace

std::string FormatSpoolNumber(double value) {
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-6 && magnitude < 1e21) return PlainFromScientific(buf, result.ptr);
  std::string text(buf, result.ptr);
  // A one-digit negative exponent is written without its leading zero: 1e-07 -> 1e-7.
  const size_t n = text.size();
  if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  return text;
}

bool AppendSpoolRecord(const MetricValue& value, std::string& out) {
  if (!std::isfinite(value.value())) return false;
  bool first = true;
  const auto text = [&](const char* key, const std::string& v) {
    if (v.empty()) return;
    AppendKey(key, first, out);
    common::AppendQuoted(v, out);
  };
  const auto integer = [&](const char* key, int64_t v) {
    if (v == 0) return;
    AppendKey(key, first, out);
    AppendInt(v, out);
  };
  text("Metric", value.metric());
  text("Endpoint", value.endpoint());
  text("Tags", value.tags());
  if (value.value() != 0) {
    AppendKey("Value", first, out);
    out += FormatSpoolNumber(value.value());
  }
  integer("Timestamp", value.timestamp());
  text("MetricType", value.metrictype());
  integer("Frequency", value.frequency());
  out += first ? "{}" : "}";
  return true;
}

namespace {

// Recognises the exact form AppendSpoolRecord writes for plain records: the known keys in their
// order, no white space, ASCII strings without escapes, numbers in JSON syntax, no nesting. Such a
// line means the same under the general reading rules (numbers included: correctly rounded like
// the general parser, "-0" read as zero), so reading it directly is only faster. Returns false
// (value unspecified) for anything else, deep or odd input included; the caller then reads the
// line by the general rules, which decide.
class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view line) : s_(line) {}

  bool Read(MetricValue& value) {
    if (!take('{')) return false;
    if (take('}')) return pos_ == s_.size();
    size_t nextKey = 0;
    for (;;) {
      if (!take('"')) return false;
      const size_t key = keyIndex(nextKey);
      if (key == kKeys || !take(':')) return false;
      nextKey = key + 1;
      if (!readMember(key, value)) return false;
      if (take('}')) return pos_ == s_.size();
      if (!take(',')) return false;
    }
  }

 private:
  static constexpr std::string_view kNames[] = {"Metric", "Endpoint", "Tags", "Value",
                                                "Timestamp", "MetricType", "Frequency"};
  static constexpr size_t kKeys = 7;

  bool take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // The index of the key at pos_ (after its opening quote), among the keys from `from` on.
  size_t keyIndex(size_t from) {
    for (size_t k = from; k < kKeys; ++k) {
      const std::string_view name = kNames[k];
      if (s_.substr(pos_, name.size() + 1).size() == name.size() + 1 &&
          s_.compare(pos_, name.size(), name) == 0 && s_[pos_ + name.size()] == '"') {
        pos_ += name.size() + 1;
        return k;
      }
    }
    return kKeys;
  }

  bool readMember(size_t key, MetricValue& value) {
    switch (key) {
      case 0: return readString(*value.mutable_metric());
      case 1: return readString(*value.mutable_endpoint());
      case 2: return readString(*value.mutable_tags());
      case 3: return readDouble(value);
      case 4: return readInt(value, &MetricValue::set_timestamp);
      case 5: return readString(*value.mutable_metrictype());
      default: return readInt(value, &MetricValue::set_frequency);
    }
  }

  bool readString(std::string& out) {
    if (!take('"')) return false;
    const size_t start = pos_;
    while (pos_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        out.assign(s_.data() + start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++pos_;
    }
    return false;
  }

  // The extent of a JSON number at pos_, or 0 when there is none.
  size_t numberLength(bool integerOnly) const {
    size_t i = pos_;
    const auto digit = [&](size_t k) { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; };
    if (i < s_.size() && s_[i] == '-') ++i;
    if (!digit(i)) return 0;
    if (s_[i] == '0') {
      ++i;
    } else {
      while (digit(i)) ++i;
    }
    if (integerOnly) return i - pos_;
    if (i < s_.size() && s_[i] == '.') {
      if (!digit(++i)) return 0;
      while (digit(i)) ++i;
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      ++i;
      if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
      if (!digit(i)) return 0;
      while (digit(i)) ++i;
    }
    return i - pos_;
  }

  bool readDouble(MetricValue& value) {
    const size_t n = numberLength(false);
    if (n == 0) return false;
    const std::string_view text = s_.substr(pos_, n);
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + n, v);
    if (r.ec != std::errc() || r.ptr != text.data() + n || !std::isfinite(v)) return false;
    // The general rules read an integer spelling as an integer: "-0" is a plain zero there.
    if (v == 0 && text.find_first_of(".eE") == std::string_view::npos) v = 0;
    value.set_value(v);
    pos_ += n;
    return true;
  }

  bool readInt(MetricValue& value, void (MetricValue::*set)(int64_t)) {
    const size_t n = numberLength(true);
    if (n == 0) return false;
    int64_t v = 0;
    const auto r = std::from_chars(s_.data() + pos_, s_.data() + pos_ + n, v);
    if (r.ec != std::errc() || r.ptr != s_.data() + pos_ + n) return false;
    (value.*set)(v);
    pos_ += n;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

common::Result<MetricValue> DecodeSpoolRecord(std::string_view line) {
  MetricValue value;
  if (CanonicalReader(line).Read(value)) return value;
  return DecodeSpoolRecordByRules(line);
}

common::Result<MetricValue> DecodeSpoolRecordByRules(std::string_view line) {
  const common::Result<common::Json> tree = common::Parse(line);
  if (!tree.ok()) return tree.status();
  const common::Object record(*tree);
  std::string metric, endpoint, tags, metricType;
  double number = 0;
  int64_t timestamp = 0, frequency = 0;
  record.String("Metric", metric);
  record.String("Endpoint", endpoint);
  record.String("Tags", tags);
  record.Double("Value", number);
  record.Int64("Timestamp", timestamp);
  record.String("MetricType", metricType);
  record.Int64("Frequency", frequency);
  if (const auto failure = record.Error()) return common::Failure(failure->message);
  MetricValue value;
  value.set_metric(std::move(metric));
  value.set_endpoint(std::move(endpoint));
  value.set_tags(std::move(tags));
  value.set_value(number);
  value.set_timestamp(timestamp);
  value.set_metrictype(std::move(metricType));
  value.set_frequency(frequency);
  return value;
}

}  // namespace agent::cache
