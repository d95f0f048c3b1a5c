// Suggestions for a configuration key the schema does not know: the known key it was most likely
// meant to be, by edit distance (a typo, a swapped pair of letters, a letter too many or too few).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace agent::config {

// Edits (insertion, deletion, substitution, swap of two neighbours) turning `a` into `b`, letter
// case ignored.
size_t EditDistance(std::string_view a, std::string_view b);

// The candidate closest to `unknown` when it is close enough to be a misspelling of it: at most
// one edit for candidates of up to four letters, two for longer ones. Ties go to the earlier
// candidate.
std::optional<std::string> ClosestKey(std::string_view unknown,
                                      std::span<const std::string_view> candidates);

}  // namespace agent::config
