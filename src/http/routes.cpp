/*
 * Registers the local API's handlers on a Router. Some answers are fixed, such as the route index
 * and the version. Others show the current configuration and metric catalogue, or come from the
 * metrics, cache and stats handlers built over the given Sources. Some GET routes reload the
 * configuration or overwrite a single setting through config::Update. The two POST routes forward
 * uploads through the upstream.
 */
#include "http/routes.h"

#include <nlohmann/json.hpp>

#include "common/version.h"
#include "config/config.h"
#include "define/metric_overview.h"
#include "http/cache_view.h"
#include "http/json_body.h"
#include "http/process_metrics.h"
#include "http/push.h"
#include "http/stats.h"
#include "log/log.h"

namespace agent::http {
namespace {

using nlohmann::json;

Response index(const Request&) {
  const json routes = {
      {"/api/config", "查看配置文件"},
      {"/api/collect", "查看所有的监控项"},
      {"/api/metrics", "获取监控数据"},
      {"/api/update", "上传监控数据"},
      {"/api/upload", "上传监控数据(新)"},
      {"/api/stats", "查看统计信息"},
      {"/api/version", "查看版本信息"},
      {"/api/reload", "重新加载配置"},
      {"/api/cache", "缓存查询"},
      {"/debug/pprof", "pprof性能检测"},
      {"/debug/transfer", "用于配置动态修改调试"},
      {"/debug/zk", "用于配置动态修改zk地址"},
  };
  // An nlohmann::json object keeps its keys sorted, so the index is listed alphabetically rather
  // than in the order written above.
  return Json(CompactJson(routes));
}

Response version(const Request&) {
  return Json(CompactJson(json{{"commitNo", CommitNo()}, {"status", "running"}, {"version", kVersion}}));
}

Response showConfig(const Request&) { return Json(config::ToJson(*config::Get())); }

Response collect(const Request&) { return Json(define::MetricOverviewJson()); }

// Reloads the file last loaded (a failure ends the process, as at start) and re-opens the
// rotating log with the new log section.
Response reload(const Request&) {
  config::LoadConfig(config::ConfigFile(), true);
  const config::ConfigPtr cfg = config::Get();
  // This line is logged before InitLogger re-opens the log, so it goes through the logger that was
  // set up before this reload.
  log::INFO("[http][router] reload config,set the loglevel to", cfg->log.loglevel);
  log::InitLogger(cfg->log.logdir, cfg->log.logprefix, cfg->log.logsuffix, cfg->log.logsize,
                  cfg->log.loglevel);
  return Text("ok");
}

Response setTransferNs(const Request& request) {
  // The address is taken from the query without any check and is echoed back as a JSON string, so
  // the caller sees exactly what was stored.
  const std::string addr = request.Query("addr");
  config::Update([&addr](config::GlobalConfig& cfg) { cfg.transfer.ns = addr; });
  return Json(CompactJson(json(addr)));
}

// Works like setTransferNs, except that it writes the zk setting.
Response setZk(const Request& request) {
  const std::string addr = request.Query("addr");
  config::Update([&addr](config::GlobalConfig& cfg) { cfg.zk = addr; });
  return Json(CompactJson(json(addr)));
}

}  // namespace

void router(Router& engine, const Sources& sources) {
  engine.Handle("GET", "/api", index);
  engine.Handle("GET", "/api/config", showConfig);
  engine.Handle("GET", "/api/collect", collect);
  engine.Handle("GET", "/api/metrics", MetricsHandler(metrics::DefaultRegistry()));
  engine.Handle("GET", "/api/cache", CacheHandler(sources.histories));
  engine.Handle("GET", "/api/version", version);
  // StatsHandler keeps references to both pools and to the clock, so Sources must outlive the
  // engine.
  engine.Handle("GET", "/api/stats",
                StatsHandler(sources.transferPool, sources.hbsPool, sources.clock));
  // These setting-changing routes are plain GETs. They are kept off non-admin addresses by the
  // ChangesTheAgent check in Router::Serve, not by their method.
  engine.Handle("GET", "/api/reload", reload);
  engine.Handle("GET", "/debug/transfer", setTransferNs);
  engine.Handle("GET", "/debug/zk", setZk);
  engine.Handle("POST", "/api/update", UpdateHandler(sources.upstream));
  engine.Handle("POST", "/api/upload", UploadHandler(sources.upstream));
}

}  // namespace agent::http
