/*
 * Splits a request target into a percent-decoded path and a query map. ParseTarget cuts off the
 * fragment and decodes the part before the first "?" with PercentDecode. It hands each
 * "&"-separated piece to addPair, which decodes key and value and records only the first
 * occurrence of a key.
 */
#include "http/target.h"

namespace agent::http {
namespace {

// Value of one hex digit in either case, or -1, which makes PercentDecode reject the escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void addPair(std::string_view pair, std::map<std::string, std::string>& query) {
  // Empty pieces, as from "a=1&&b=2" or a trailing "&", add nothing.
  if (pair.empty()) return;
  const size_t eq = pair.find('=');
  std::string key, value;
  if (!PercentDecode(pair.substr(0, eq), true, key)) return;
  // A piece without "=" ("flag") becomes the key with an empty value.
  if (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), true, value)) return;
  query.emplace(std::move(key), std::move(value));  // keeps the first value of a key
}

}  // namespace

bool PercentDecode(std::string_view text, bool plusIsSpace, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Needs two characters after "%": a target ending in "%4" fails here.
      if (i + 2 >= text.size()) return false;
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

Target ParseTarget(std::string_view target) {
  if (const size_t hash = target.find('#'); hash != std::string_view::npos) {
    target = target.substr(0, hash);
  }
  Target result;
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  // Example: "/a%zz" fails to decode, so the path stays "/a%zz" as written.
  if (!PercentDecode(path, false, result.path)) result.path = std::string(path);
  if (question == std::string_view::npos) return result;
  std::string_view rest = target.substr(question + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    addPair(rest.substr(0, amp), result.query);
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return result;
}

}  // namespace agent::http
