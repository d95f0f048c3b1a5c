// Reader of /proc/loadavg: the 1, 5 and 15 minute load averages.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace agent::sys {

struct Loadavg {
  double Avg1min = 0;
  double Avg5min = 0;
  double Avg15min = 0;
};

// Parses the first three words of the trimmed text as numbers. Fewer than three words, or the
// first word that is not a number, is a failure.
common::Result<Loadavg> ParseLoadAvg(std::string_view text);

// Reads and parses <root>/proc/loadavg.
common::Result<Loadavg> LoadAvg(const std::filesystem::path& root = "/");

}  // namespace agent::sys
