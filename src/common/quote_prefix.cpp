#include "common/quote_prefix.h"

#include <algorithm>

namespace agent::common {
namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the prefix of `text` kept by a cut after `max` bytes: moved back to the lead
// byte of a UTF-8 sequence the cut would split (bytes that are not UTF-8 are cut at `max`).
size_t cutAt(std::string_view text, size_t max) {
  if (max >= text.size()) return text.size();
  size_t cut = max;
  for (int back = 0; back < 3 && cut > 0 && isContinuationByte(text[cut]); ++back) --cut;
  const bool leadByte = static_cast<unsigned char>(text[cut]) >= 0xC0;
  return cut < max && leadByte ? cut : max;
}

}  // namespace

std::string QuotePrefix(std::string_view text, size_t max) {
  return QuoteHead(text, text.size(), max);
}

std::string QuoteHead(std::string_view head, uint64_t size, size_t max) {
  if (size <= max && head.size() == size) return std::string(head);
  std::string out(head.substr(0, cutAt(head, max)));
  out += "... (";
  out += std::to_string(std::max<uint64_t>(size, head.size()));
  out += " bytes)";
  return out;
}

}  // namespace agent::common
