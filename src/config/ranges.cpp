#include "config/ranges.h"

#include <cstdint>
#include <optional>

namespace agent::config {
namespace {

constexpr int64_t kDay = 86400;                  // seconds
constexpr int64_t kYear = 365 * kDay;            // seconds
constexpr int64_t kMaxCallTimeout = 3600;        // seconds: an hour-long call is a dead server
constexpr int64_t kMaxLogMB = 1024 * 1024;       // 1 TiB
constexpr int64_t kMaxPackageSize = 100000;      // values per batch (one request)
constexpr int64_t kMaxQueueLen = 10'000'000;     // values
constexpr int64_t kMaxPort = 65535;

struct KeyRange {
  const char* key;
  int64_t (*value)(const GlobalConfig&);
  // nullopt: no bottom, the key's reader replaces the values below 1 (or below its minimum).
  std::optional<int64_t> min;
  int64_t max;
};

constexpr std::optional<int64_t> kDefaultBelow = std::nullopt;

// In schema order; the first key out of range is the one reported.
constexpr KeyRange kRanges[] = {
    {"heartbeat.timeout", [](const GlobalConfig& c) { return c.heartbeat.timeout; },
     kDefaultBelow, kMaxCallTimeout},
    {"heartbeat.alive_interval", [](const GlobalConfig& c) { return c.heartbeat.alive_interval; },
     kDefaultBelow, kDay},
    {"transfer.interval", [](const GlobalConfig& c) { return c.transfer.interval; },
     kDefaultBelow, kDay},
    {"transfer.timeout", [](const GlobalConfig& c) { return c.transfer.timeout; },
     kDefaultBelow, kMaxCallTimeout},
    {"interval.cpu", [](const GlobalConfig& c) { return c.interval.cpu; }, kDefaultBelow, kDay},
    {"interval.net", [](const GlobalConfig& c) { return c.interval.net; }, kDefaultBelow, kDay},
    {"interval.mem", [](const GlobalConfig& c) { return c.interval.mem; }, kDefaultBelow, kDay},
    {"interval.load", [](const GlobalConfig& c) { return c.interval.load; }, kDefaultBelow, kDay},
    {"interval.diskio", [](const GlobalConfig& c) { return c.interval.diskio; }, kDefaultBelow,
     kDay},
    {"interval.agent", [](const GlobalConfig& c) { return c.interval.agent; }, kDefaultBelow,
     kDay},
    {"log.logsize", [](const GlobalConfig& c) { return c.log.logsize; }, kDefaultBelow, kMaxLogMB},
    {"log.logtotalsize", [](const GlobalConfig& c) { return c.log.logtotalsize; }, 0, kMaxLogMB},
    {"log.logretention", [](const GlobalConfig& c) { return c.log.logretention; }, kDefaultBelow,
     kYear},
    {"http.listen_port", [](const GlobalConfig& c) { return c.http.listen_port; }, 0, kMaxPort},
    {"package.size", [](const GlobalConfig& c) { return c.package.size; }, 0, kMaxPackageSize},
    {"package.frequency", [](const GlobalConfig& c) { return c.package.frequency; },
     kDefaultBelow, kDay},
    {"package.queuelen", [](const GlobalConfig& c) { return c.package.queuelen; }, kDefaultBelow,
     kMaxQueueLen},
    {"resend.splittime", [](const GlobalConfig& c) { return c.resend.splittime; }, 0, kDay},
    {"resend.retentiontime", [](const GlobalConfig& c) { return c.resend.retentiontime; }, 0,
     kYear},
};

std::string describe(const KeyRange& range) {
  const std::string top = std::to_string(range.max);
  if (!range.min) return "(at most " + top + ")";
  return "[" + std::to_string(*range.min) + ", " + top + "]";
}

}  // namespace

common::Status CheckRanges(const GlobalConfig& record) {
  for (const KeyRange& range : kRanges) {
    const int64_t value = range.value(record);
    if (value <= range.max && (!range.min || value >= *range.min)) continue;
    return common::Failure(std::string(range.key) + " " + std::to_string(value) +
                           " out of range " + describe(range));
  }
  return {};
}

}  // namespace agent::config
