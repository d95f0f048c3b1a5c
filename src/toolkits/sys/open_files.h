// Parsers for the open-file limits: /proc/sys/fs/file-nr, /proc/sys/fs/file-max and
// /etc/security/limits.conf. Reading (and the error values the collector compares) stay with the
// open-file collector; these functions only look at text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent::sys {

// Words of the first line of `text` (empty when that line is blank). std::nullopt when the text
// is empty, that is, there is no first line at all.
std::optional<std::vector<std::string>> FirstLineWords(std::string_view text);

// Words of the first line of a limits file that sets the system-wide hard limit of open files:
// exactly four words, "*", "hard", "nofile" and the value. std::nullopt when no line does
// (commented lines, "soft" lines and per-user lines do not count).
std::optional<std::vector<std::string>> SystemHardNofileWords(std::string_view text);

}  // namespace agent::sys
