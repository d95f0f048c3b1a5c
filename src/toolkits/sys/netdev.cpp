/*
 * Samples the interface counters of /proc/net/dev. ParseNetDev splits each line at its colon and
 * keeps interfaces that are wanted, well-formed and active. fromCounters turns their sixteen
 * columns into a NetIf. NetIfs then reads each kept interface's speed file, has ApplyLinkSpeed set
 * the percentages, and stamps the sample time. Only a failure to read /proc/net/dev fails the
 * sample.
 */
#include "toolkits/sys/netdev.h"

#include <charconv>

#include "common/split.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

// These are the receive and transmit columns after the interface name, eight of each.
constexpr size_t kCounterColumns = 16;

int64_t parseCounter(std::string_view word) {
  int64_t value = 0;
  const char* end = word.data() + word.size();
  auto [ptr, ec] = std::from_chars(word.data(), end, value, 10);
  // Text with anything after the digits, or a value out of range, gives 0 rather than a failure.
  return ec == std::errc() && ptr == end ? value : 0;
}

// in + out in two's complement: counters near the ends of the signed range wrap around instead of
// overflowing (a line may hold any 64-bit value).
int64_t wrappingSum(int64_t in, int64_t out) {
  return static_cast<int64_t>(static_cast<uint64_t>(in) + static_cast<uint64_t>(out));
}

bool hasWantedPrefix(std::string_view name, const std::vector<std::string>& prefixes) {
  // An empty prefix list keeps every interface.
  if (prefixes.empty()) return true;
  for (const auto& prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

NetIf fromCounters(std::string_view name, const std::vector<std::string_view>& words) {
  NetIf n;
  n.Iface = std::string(name);
  int64_t* const fields[kCounterColumns] = {
      &n.InBytes,  &n.InPackages,  &n.InErrors,  &n.InDropped,   &n.InFifoErrs,    &n.InFrameErrs,
      &n.InCompressed, &n.InMulticast, &n.OutBytes, &n.OutPackages, &n.OutErrors,
      &n.OutDropped,   &n.OutFifoErrs, &n.OutCollisions, &n.OutCarrierErrs, &n.OutCompressed};
  for (size_t i = 0; i < kCounterColumns; ++i) *fields[i] = parseCounter(words[i]);
  n.TotalBytes = wrappingSum(n.InBytes, n.OutBytes);
  n.TotalPackages = wrappingSum(n.InPackages, n.OutPackages);
  n.TotalErrors = wrappingSum(n.InErrors, n.OutErrors);
  n.TotalDropped = wrappingSum(n.InDropped, n.OutDropped);
  return n;
}

}  // namespace

std::vector<NetIf> ParseNetDev(std::string_view text, const std::vector<std::string>& prefixes) {
  std::vector<NetIf> out;
  common::ForEachLine(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    // Header lines have no colon and are dropped above. The name is trimmed of the padding around
    // it before the prefix check.
    const auto name = TrimSpace(line.substr(0, colon));
    if (!hasWantedPrefix(name, prefixes)) return;
    const auto words = common::SplitFields(line.substr(colon + 1));
    if (words.size() != kCounterColumns) return;
    // Columns 1 and 9 are the received and sent packet counts. An interface that has carried no
    // packet in either direction is dropped.
    if (words[1] == "0" && words[9] == "0") return;
    out.push_back(fromCounters(name, words));
  });
  return out;
}

std::optional<int64_t> ParseLinkSpeed(std::string_view text) {
  text = TrimSpace(text);
  int64_t speed = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, speed, 10);
  if (text.empty() || ec != std::errc() || ptr != end || speed <= 0) return std::nullopt;
  return speed;
}

void ApplyLinkSpeed(NetIf& netIf, std::optional<int64_t> speedMbps) {
  if (!speedMbps) {
    netIf.InPercent = 0;
    netIf.OutPercent = 0;
    return;
  }
  // The result is a percentage of one second's capacity. At 1000 Mbps capacityBits is 1e9, so
  // 125000000 InBytes (1e9 bits) give an InPercent of 100.
  const double capacityBits = static_cast<double>(*speedMbps) * 1000000.0;
  netIf.InPercent = 100.0 * (static_cast<double>(netIf.InBytes) * 8) / capacityBits;
  netIf.OutPercent = 100.0 * (static_cast<double>(netIf.OutBytes) * 8) / capacityBits;
}

common::Result<std::vector<NetIf>> NetIfs(const std::vector<std::string>& prefixes,
                                          std::chrono::system_clock::time_point now,
                                          const std::filesystem::path& root) {
  const common::Result<std::string> text = ReadWholeFile(UnderRoot(root, "/proc/net/dev"));
  if (!text.ok()) return text.status();
  auto sample = ParseNetDev(*text, prefixes);
  for (auto& netIf : sample) {
    std::optional<int64_t> speed;
    const common::Result<std::string> speedText =
        ReadWholeFile(UnderRoot(root, "/sys/class/net/" + netIf.Iface + "/speed"));
    // A missing or unreadable speed file leaves speed empty, so the percentages become 0.
    if (speedText.ok()) speed = ParseLinkSpeed(*speedText);
    ApplyLinkSpeed(netIf, speed);
    netIf.TS = now;
  }
  return sample;
}

}  // namespace agent::sys
