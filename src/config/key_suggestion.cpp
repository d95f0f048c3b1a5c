#include "config/key_suggestion.h"

#include <algorithm>
#include <vector>

namespace agent::config {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits allowed for a candidate of `size` letters.
size_t allowedEdits(size_t size) { return size <= 4 ? 1 : 2; }

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment over three rows: d[i][j] is the distance of the first i letters of
  // `a` to the first j letters of `b`.
  const size_t n = b.size();
  std::vector<size_t> before(n + 1), previous(n + 1), row(n + 1);
  for (size_t j = 0; j <= n; ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= n; ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    before.swap(previous);
    previous.swap(row);
  }
  return previous[n];
}

std::optional<std::string> ClosestKey(std::string_view unknown,
                                      std::span<const std::string_view> candidates) {
  std::optional<std::string> best;
  size_t bestDistance = 0;
  for (std::string_view candidate : candidates) {
    const size_t d = EditDistance(unknown, candidate);
    if (d > allowedEdits(candidate.size())) continue;
    if (!best || d < bestDistance) {
      best = std::string(candidate);
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace agent::config
