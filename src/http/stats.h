// The self statistics of "/api/stats": the agent's own counters gathered into one table per
// request, and the measurements of the agent process.
//
// The table is rebuilt from nothing for every request and keeps no history. Counters are read
// with atomic loads, the pools' and plugin maps' views under their own locks, so the table is a
// consistent view of each counter, not of all of them at one instant.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "grpc/pool.h"
#include "http/message.h"

namespace agent::http {

// The label suffix of every statistics key.
inline constexpr std::string_view kStatsLabels =
    "{module=agent,type=gauge,interface=Update,protocol=grpc}";

// "orvex3." + `name` + kStatsLabels.
std::string StatsKey(std::string_view name);

// The measurements of the "proc" group; each is absent when its measurement failed.
struct SelfFigures {
  std::optional<int32_t> memUsage;       // resident memory, whole MiB
  std::optional<double> cpuPercent;      // average CPU use since start, two decimals
  std::optional<int64_t> tasks;          // threads of the agent process
  std::optional<std::string> startTime;  // process start, RFC 3339 in local time
};

// Measures the agent process at wall time `now` from <root>/proc/self (root "/" in production).
SelfFigures MeasureSelf(std::chrono::system_clock::time_point now,
                        const std::filesystem::path& root = "/");

// The statistics table: the groups "buildin", "data", "hbsconninfo", "plugin", "proc",
// "thirdpart", "transfer" and "transferconninfo", each an object from key (StatsKey) to value,
// read from the counters' owners at this moment, from the two pools and from `self`.
// "collect.failed.data" is |produced - accepted by transfer| as a floating-point number.
nlohmann::json setStatsuntime(const grpc::GrpcCache& transferPool, const grpc::GrpcCache& hbsPool,
                              const SelfFigures& self);

// The "/api/stats" handler. Copies of it share one statistics lock (statsLocker), taken for the
// measurement, the table and its encoding, so requests build their tables one at a time. The
// pools and `clock` must outlive every copy.
Handler StatsHandler(const grpc::GrpcCache& transferPool, const grpc::GrpcCache& hbsPool,
                     const common::Clock& clock);

}  // namespace agent::http
