/*
 * Builds the /api/stats table from global atomic counters of the collector, plugin, transfer,
 * third-party and spool modules, with one JSON object per group. Every key in the table passes
 * through StatsKey. MeasureSelf takes the process figures first, and each failed measurement
 * becomes an absent optional that proc leaves out. StatsHandler wraps the measurement, the table
 * and its encoding in one mutex shared by every copy of the handler.
 */
#include "http/stats.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "cache/counters.h"
#include "cache/delivery.h"
#include "cache/spool_bounds.h"
#include "config/config.h"
#include "cron/counters.h"
#include "grpc/thirdpart_stats.h"
#include "grpc/transfer_stats.h"
#include "http/json_body.h"
#include "plugins/stats.h"
#include "toolkits/sys/self_usage.h"

namespace agent::http {
namespace {

using nlohmann::json;

json connInfo(const grpc::GrpcCache& pool, int64_t created, const char* cluster) {
  // Example: cluster "hbs" gives the keys "create.grpc.hbs.connections",
  // "current.grpc.hbs.connections.num" and "current.grpc.hbs.connections.time", each then wrapped
  // by StatsKey.
  const std::string prefix = std::string("grpc.") + cluster + ".connections";
  return json{
      {StatsKey("create." + prefix), created},
      {StatsKey("current." + prefix + ".num"), pool.GetConnNums()},
      {StatsKey("current." + prefix + ".time"), pool.GetConnInfo()},
  };
}

json buildIn() {
  // All three values are read from the same counters object, but each with its own atomic load.
  const cron::CollectCounters& c = cron::Counters();
  return json{
      {StatsKey("collect.build.in.data"), c.BuiltInProcesNum.load()},
      {StatsKey("collect.build.current.latency"), c.BuiltInCurrentLatency.load()},
      {StatsKey("collect.build.max.latency"), c.BuiltInMaxLatency.load()},
  };
}

json plugin() {
  // Built as objects even while empty: an empty map is written "{}".
  json group = json::object();
  group[StatsKey("collect.plugin.current.latency")] = json(plugins::GetCurrentLatencyMap());
  group[StatsKey("collect.plugin.max.latency")] = json(plugins::GetMaxLantencyMap());
  group[StatsKey("collect.plugin.failed.num")] = json(plugins::GetFailedNumMap());
  return group;
}

json data() {
  const int64_t builtIn = cron::Counters().BuiltInProcesNum.load();
  const int64_t plugins = plugins::PluginProcesNum().load();
  const int64_t success = grpc::TransferSuccessNum().load();
  // Produced minus accepted: also counts values still queued, spooled or dropped.
  const double failed = static_cast<double>(std::llabs(builtIn + plugins - success));
  return json{
      {StatsKey("collect.total.data"), builtIn + plugins},
      {StatsKey("collect.success.data"), success},
      {StatsKey("collect.failed.data"), failed},
      {StatsKey("collect.plugin.data"), plugins},
      {StatsKey("retry.request"), grpc::TransferRetryNum().load()},
      {StatsKey("gray.retry.request"), grpc::TransferGrayRetryNum().load()},
      {StatsKey("fill.point.unmarshall.failed.nums"), cache::UnmarshalFailedNum().load()},
      {StatsKey("spool.spilled.data"), cache::SpilledNum().load()},
      {StatsKey("spool.dropped.data"), cache::SpoolDroppedNum().load()},
      {StatsKey("send.timeout.data"), cache::TimedOutNum().load()},
  };
}

// The spool directories together: files, bytes, and the age in seconds of the oldest file (0
// when there is none).
void addSpoolUsage(json& group) {
  const config::ConfigPtr cfg = config::Get();
  cache::SpoolUsage usage = cache::MeasureSpool(cfg->resend.datadir);
  // The gray spool is added only when a gray transfer is configured and has its own directory, so
  // a shared directory is never counted twice.
  if (!cfg->transfer.gray.empty() && cfg->resend.datadirgray != cfg->resend.datadir) {
    usage.Add(cache::MeasureSpool(cfg->resend.datadirgray));
  }
  group[StatsKey("spool.files")] = usage.files;
  group[StatsKey("spool.bytes")] = usage.bytes;
  // The age is clamped at 0, so an oldest-file time later than UnixNow gives 0 rather than a
  // negative age.
  group[StatsKey("spool.oldest.age")] =
      usage.oldest ? std::max<int64_t>(0, cache::UnixNow() - *usage.oldest) : 0;
}

json thirdPart() {
  return json{
      {StatsKey("thirdpart.success.data"), grpc::ThirdPartSuccessNum().load()},
      {StatsKey("thirdpart.failed.req"), grpc::ThirdPartFailedNum().load()},
      {StatsKey("thirdpart.invalid.points"), grpc::ThirdPartInvalidPoints().load()},
      {StatsKey("thirdpart.transfer.current.latency"), grpc::ThirdPartCurrentLatency().load()},
      {StatsKey("thirdpart.transfer.max.latency"), grpc::ThirdPartMaxLatency().load()},
      {StatsKey("thirdpart.gray.success.data"), grpc::ThirdPartGraySuccessNum().load()},
      {StatsKey("thirdpart.gray.transfer.current.latency"),
       grpc::ThirdPartGrayCurrentLatency().load()},
      {StatsKey("thirdpart.gray.transfer.max.latency"), grpc::ThirdPartGrayMaxLatency().load()},
      {StatsKey("thirdpart.gray.failed.req"), grpc::ThirdPartGrayFailedNum().load()},
      {StatsKey("thirdpart.gray.invalid.points"), grpc::ThirdPartGrayInvalidPoints().load()},
  };
}

json transfer() {
  return json{
      {StatsKey("collect.transfer.current.latency"), grpc::TransferCurrentLatency().load()},
      {StatsKey("collect.transfer.max.latency"), grpc::TransferMaxLatency().load()},
  };
}

json proc(const SelfFigures& self) {
  json group = json::object();
  group[StatsKey("collect.LastUploadTime")] = cron::Counters().LastUploadTime.load();
  // Each process figure is written only when its measurement succeeded. LastUploadTime is always
  // present.
  if (self.memUsage) group[StatsKey("collect.memUsage(m)")] = *self.memUsage;
  if (self.cpuPercent) group[StatsKey("collect.cpuPercent")] = *self.cpuPercent;
  if (self.tasks) group[StatsKey("collect.threads")] = *self.tasks;
  if (self.startTime) group[StatsKey("collect.startTime")] = *self.startTime;
  return group;
}

template <class T>
std::optional<T> valueOf(const common::Result<T>& result) {
  // A failed Result becomes nullopt, so one failed measurement drops only its own figure and
  // leaves the rest of the table intact.
  if (!result.ok()) return std::nullopt;
  return *result;
}

}  // namespace

std::string StatsKey(std::string_view name) {
  // Example: "retry.request" becomes "orvex3.retry.request" followed by the kStatsLabels braces.
  std::string key = "orvex3.";
  key += name;
  key += kStatsLabels;
  return key;
}

SelfFigures MeasureSelf(std::chrono::system_clock::time_point now,
                        const std::filesystem::path& root) {
  return SelfFigures{
      valueOf(sys::GetMemUsage(root)),
      valueOf(sys::GetCPUPercent(now, root)),
      valueOf(sys::CountSelfTasks(root)),
      valueOf(sys::GetCreateTime(root)),
  };
}

nlohmann::json setStatsuntime(const grpc::GrpcCache& transferPool, const grpc::GrpcCache& hbsPool,
                              const SelfFigures& self) {
  json table = json::object();
  table["transferconninfo"] =
      connInfo(transferPool, grpc::TransferCreateGrpcConnections().load(), "transfer");
  table["hbsconninfo"] = connInfo(hbsPool, grpc::HbsCreateGrpcConnections().load(), "hbs");
  table["buildin"] = buildIn();
  table["plugin"] = plugin();
  table["data"] = data();
  // operator[] returns the "data" object that data() just built, so the spool figures are merged
  // into that group rather than replacing it.
  addSpoolUsage(table["data"]);
  table["thirdpart"] = thirdPart();
  table["transfer"] = transfer();
  table["proc"] = proc(self);
  return table;
}

Handler StatsHandler(const grpc::GrpcCache& transferPool, const grpc::GrpcCache& hbsPool,
                     const common::Clock& clock) {
  // The mutex is created once per StatsHandler call and shared through the shared_ptr. Every copy
  // of the returned lambda therefore serializes on the same lock.
  auto statsLocker = std::make_shared<std::mutex>();
  return [statsLocker, &transferPool, &hbsPool, &clock](const Request&) {
    std::lock_guard lock(*statsLocker);
    // Now is read while the lock is held and feeds MeasureSelf's CPU average, so concurrent
    // requests measure the process one after another.
    return Json(CompactJson(setStatsuntime(transferPool, hbsPool, MeasureSelf(clock.Now()))));
  };
}

}  // namespace agent::http
