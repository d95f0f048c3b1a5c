// Reader of /proc/net/dev (cumulative interface counters) and of the link speed in
// /sys/class/net/<iface>/speed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace agent::sys {

// One interface in one sample. The sixteen counters are the columns after the name, in file
// order; the totals are in + out (wrapping around in two's complement at the ends of the range);
// the percentages are the cumulative traffic as a share of one second of link capacity (0 when
// the speed is unknown).
struct NetIf {
  std::string Iface;
  int64_t InBytes = 0;
  int64_t InPackages = 0;
  int64_t InErrors = 0;
  int64_t InDropped = 0;
  int64_t InFifoErrs = 0;
  int64_t InFrameErrs = 0;
  int64_t InCompressed = 0;
  int64_t InMulticast = 0;
  int64_t OutBytes = 0;
  int64_t OutPackages = 0;
  int64_t OutErrors = 0;
  int64_t OutDropped = 0;
  int64_t OutFifoErrs = 0;
  int64_t OutCollisions = 0;
  int64_t OutCarrierErrs = 0;
  int64_t OutCompressed = 0;
  int64_t TotalBytes = 0;
  int64_t TotalPackages = 0;
  int64_t TotalErrors = 0;
  int64_t TotalDropped = 0;
  double InPercent = 0;
  double OutPercent = 0;
  std::chrono::system_clock::time_point TS;
};

// Parses the counters of /proc/net/dev. Keeps interfaces whose name begins with one of
// `prefixes` (all when the list is empty), whose line has exactly sixteen words after the colon,
// and that have carried at least one packet. A counter that does not parse counts as 0. Speed
// percentages and `TS` are left 0.
std::vector<NetIf> ParseNetDev(std::string_view text, const std::vector<std::string>& prefixes);

// The link speed in megabits per second from the text of a speed file; nothing when the text is
// not a decimal integer or the speed is not positive (0 means no link; the kernel writes -1 when
// it does not know the speed).
std::optional<int64_t> ParseLinkSpeed(std::string_view text);

// Sets the in/out percentages of `netIf` from a link speed (0 for none).
void ApplyLinkSpeed(NetIf& netIf, std::optional<int64_t> speedMbps);

// One sample: reads <root>/proc/net/dev and each kept interface's
// <root>/sys/class/net/<iface>/speed, stamps every entry with `now`. Fails when /proc/net/dev
// cannot be read; a missing or unusable speed file only gives 0 %.
common::Result<std::vector<NetIf>> NetIfs(const std::vector<std::string>& prefixes,
                                          std::chrono::system_clock::time_point now,
                                          const std::filesystem::path& root = "/");

}  // namespace agent::sys
