// Bounded quoting of outside data (spool lines, configuration fragments, request bodies, tool
// output) in log lines and error texts: a quote never carries more than a short prefix of the
// data, and says how long the whole was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace agent::common {

// Bytes of outside data a log line quotes at most.
inline constexpr size_t kQuoteMax = 256;

// `text` unchanged when it has at most `max` bytes; otherwise its first `max` bytes (fewer when
// the cut would split a UTF-8 sequence) followed by "... (<size> bytes)".
std::string QuotePrefix(std::string_view text, size_t max = kQuoteMax);

// The same for data of which only the first bytes, `head`, are at hand: `size` is the length of
// the whole (at least head.size()).
std::string QuoteHead(std::string_view head, uint64_t size, size_t max = kQuoteMax);

}  // namespace agent::common
