// The configuration view: the record as compact JSON in field order, zero values written, null for
// an absent section or list, the transfer token masked.
#include <initializer_list>
#include <utility>

#include "common/json_rules.h"
#include "config/config.h"

namespace agent::config {
namespace {

// What the view shows in place of the transfer token.
constexpr const char* kMaskedToken = "******";

using Field = std::pair<const char*, std::string>;

std::string object(std::initializer_list<Field> fields) {
  std::string out = "{";
  for (const auto& [name, value] : fields) {
    if (out.size() > 1) out += ',';
    out += common::QuoteString(name);
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

std::string str(const std::string& s) { return common::QuoteString(s); }
std::string num(int64_t v) { return std::to_string(v); }
std::string boolean(bool v) { return v ? "true" : "false"; }

std::string list(const StringList& l) {
  if (!l) return "null";
  std::string out = "[";
  for (const auto& item : *l) {
    if (out.size() > 1) out += ',';
    out += common::QuoteString(item);
  }
  out += ']';
  return out;
}

std::string plugin(const PluginConfig& c) {
  if (!c.present) return "null";
  return object({{"dir", str(c.dir)}, {"wget", str(c.wget)}});
}

std::string heartbeat(const HeartbeatConfig& c) {
  if (!c.present) return "null";
  return object({{"addr", str(c.addr)},
                 {"ns", str(c.ns)},
                 {"enabled", boolean(c.enabled)},
                 {"interval", num(c.interval)},
                 {"timeout", num(c.timeout)},
                 {"alive_interval", num(c.alive_interval)}});
}

std::string transfer(const TransferConfig& c) {
  if (!c.present) return "null";
  return object({{"addr", str(c.addr)},
                 {"ns", str(c.ns)},
                 {"gray", str(c.gray)},
                 {"enabled", boolean(c.enabled)},
                 {"interval", num(c.interval)},
                 {"timeout", num(c.timeout)},
                 {"token", str(kMaskedToken)}});
}

std::string interval(const IntervalConfig& c) {
  if (!c.present) return "null";
  return object({{"cpu", num(c.cpu)},
                 {"net", num(c.net)},
                 {"mem", num(c.mem)},
                 {"load", num(c.load)},
                 {"diskio", num(c.diskio)},
                 {"agent", num(c.agent)}});
}

std::string logSection(const LogConfig& c) {
  if (!c.present) return "null";
  return object({{"logdir", str(c.logdir)},
                 {"logprefix", str(c.logprefix)},
                 {"logsuffix", str(c.logsuffix)},
                 {"logsize", num(c.logsize)},
                 {"logtotalsize", num(c.logtotalsize)},
                 {"loglevel", str(c.loglevel)},
                 {"logretention", num(c.logretention)}});
}

std::string limit(const LimitConfig& c) {
  if (!c.present) return "null";
  return object({{"cpu", common::FormatFloat(c.cpu)}, {"memory", num(c.memory)}});
}

std::string whiteBlack(const WhiteBlackList& c) {
  if (!c.present) return "null";
  return object({{"whitelist", list(c.whitelist)}, {"blacklist", list(c.blacklist)}});
}

std::string collector(const CollectorConfig& c) {
  if (!c.present) return "null";
  std::string diskstats =
      c.diskstats.present ? object({{"deviceName", whiteBlack(c.diskstats.deviceName)}}) : "null";
  std::string filesys = c.filesys.present
                            ? object({{"fileSystem", whiteBlack(c.filesys.fileSystem)},
                                      {"mountDevice", whiteBlack(c.filesys.mountDevice)},
                                      {"mountPoint", whiteBlack(c.filesys.mountPoint)}})
                            : "null";
  return object({{"ifaceprefix", list(c.ifaceprefix)},
                 {"diskstats", diskstats},
                 {"filesys", filesys}});
}

std::string http(const HttpConfig& c) {
  if (!c.present) return "null";
  return object({{"enabled", boolean(c.enabled)}, {"listen_port", num(c.listen_port)}});
}

std::string package(const PackageConfig& c) {
  if (!c.present) return "null";
  return object({{"size", num(c.size)},
                 {"frequency", num(c.frequency)},
                 {"queuelen", num(c.queuelen)}});
}

std::string resend(const ResendConfig& c) {
  if (!c.present) return "null";
  return object({{"enabled", boolean(c.enabled)},
                 {"splittime", num(c.splittime)},
                 {"retentiontime", num(c.retentiontime)},
                 {"datadir", str(c.datadir)},
                 {"datadirgray", str(c.datadirgray)}});
}

}  // namespace

std::string ToJson(const GlobalConfig& r) {
  return object({{"ip", str(r.ip)},
                 {"zk", str(r.zk)},
                 {"Plugin", plugin(r.plugin)},
                 {"heartbeat", heartbeat(r.heartbeat)},
                 {"transfer", transfer(r.transfer)},
                 {"interval", interval(r.interval)},
                 {"log", logSection(r.log)},
                 {"limit", limit(r.limit)},
                 {"collector", collector(r.collector)},
                 {"http", http(r.http)},
                 {"package", package(r.package)},
                 {"resend", resend(r.resend)}});
}

}  // namespace agent::config
