// Lenient printf-style formatting for the logging calls.
#include <string>
#include <string_view>

#include "log/log.h"

namespace agent::log::detail {
namespace {

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Length modifiers are skipped and dropped: the replacement field takes its form from the
// argument's own type.
bool IsLength(char c) {
  return c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't';
}

// Turns one directive (flags, width, precision, conversion) into a replacement field.
std::string Field(std::string_view flags, std::string_view width, std::string_view precision,
                  char conversion) {
  std::string spec;
  bool zero = false;
  for (char flag : flags) {
    // A '-' becomes left alignment at the front of the spec: "%-5d" gives flags "-" and width "5",
    // so "{:<5}".
    if (flag == '-') spec.insert(spec.begin(), '<');
    if (flag == '+') spec += '+';
    if (flag == '#') spec += '#';
    if (flag == '0') zero = true;
  }
  // Zero padding is kept only without '-': "%08.3f" gives "{:08.3f}", while "%-08d" gives "{:<8}".
  if (zero && flags.find('-') == std::string_view::npos) spec += '0';
  spec += width;
  spec += precision;
  switch (conversion) {
    case 'x': case 'X': case 'o': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      spec += conversion;
      break;
    default:  // d, i, u, s, v, c...: the value's own default form
      break;
  }
  // No spec at all, as for a plain "%d" or "%s", gives the bare "{}".
  return spec.empty() ? "{}" : "{:" + spec + "}";
}

}  // namespace

std::string PrintfToFormat(std::string_view format) {
  std::string out;
  out.reserve(format.size() + 8);
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // Literal braces are doubled so that the formatter prints them instead of reading them as a
    // field.
    if (c == '{' || c == '}') {
      out.append(2, c);
      continue;
    }
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    const size_t flagsAt = j;
    while (j < format.size() && IsFlag(format[j])) ++j;
    const std::string_view flags = format.substr(flagsAt, j - flagsAt);
    const size_t widthAt = j;
    while (j < format.size() && IsDigit(format[j])) ++j;
    const std::string_view width = format.substr(widthAt, j - widthAt);
    const size_t precisionAt = j;
    if (j < format.size() && format[j] == '.') {
      ++j;
      while (j < format.size() && IsDigit(format[j])) ++j;
    }
    const std::string_view precision = format.substr(precisionAt, j - precisionAt);
    while (j < format.size() && IsLength(format[j])) ++j;
    // For example, a trailing "%" or "%5" at the end of the text is copied from the '%' on,
    // unchanged.
    if (j >= format.size()) {  // a dangling "%" stays as it is
      out.append(format.substr(i));
      break;
    }
    // Any character after the length modifiers is taken as the conversion, so an unknown one like
    // "%y" becomes "{}"; setting i to j lets the loop's increment step past it.
    out += Field(flags, width, precision, format[j]);
    i = j;
  }
  return out;
}

}  // namespace agent::log::detail
