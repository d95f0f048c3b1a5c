// Decoding of the configuration file into a GlobalConfig (the shared JSON decoding rules apply:
// keys in any letter case, unknown keys ignored, the last of repeated keys wins, strict types).
// A section that is absent or null keeps the zero values of its keys and `present` false.
// A decoded record is then checked against the ranges of its sizes and durations.
#include "common/json_rules.h"
#include "config/config.h"
#include "config/ranges.h"

namespace agent::config {
namespace {

using common::Object;

void readPlugin(const Object& s, PluginConfig& c) {
  c.present = true;
  s.String("dir", c.dir);
  s.String("wget", c.wget);
}

void readHeartbeat(const Object& s, HeartbeatConfig& c) {
  c.present = true;
  s.String("addr", c.addr);
  s.String("ns", c.ns);
  s.Bool("enabled", c.enabled);
  s.Int64("interval", c.interval);
  s.Int64("timeout", c.timeout);
  s.Int64("alive_interval", c.alive_interval);
}

void readTransfer(const Object& s, TransferConfig& c) {
  c.present = true;
  s.String("addr", c.addr);
  s.String("ns", c.ns);
  s.String("gray", c.gray);
  s.Bool("enabled", c.enabled);
  s.Int64("interval", c.interval);
  s.Int64("timeout", c.timeout);
  s.String("token", c.token);
}

void readInterval(const Object& s, IntervalConfig& c) {
  c.present = true;
  s.Int64("cpu", c.cpu);
  s.Int64("net", c.net);
  s.Int64("mem", c.mem);
  s.Int64("load", c.load);
  s.Int64("diskio", c.diskio);
  s.Int64("agent", c.agent);
}

void readLog(const Object& s, LogConfig& c) {
  c.present = true;
  s.String("logdir", c.logdir);
  s.String("logprefix", c.logprefix);
  s.String("logsuffix", c.logsuffix);
  s.Int64("logsize", c.logsize);
  s.Int64("logtotalsize", c.logtotalsize);
  s.String("loglevel", c.loglevel);
  s.Int64("logretention", c.logretention);
}

void readLimit(const Object& s, LimitConfig& c) {
  c.present = true;
  s.Double("cpu", c.cpu);
  s.Int32("memory", c.memory);
}

void readWhiteBlackList(const Object& s, WhiteBlackList& c) {
  c.present = true;
  s.StringList("whitelist", c.whitelist);
  s.StringList("blacklist", c.blacklist);
}

// Reads the section `key` of `parent` into `c` with `read` when it is present and not null.
template <class Section, class Reader>
void section(const Object& parent, const char* key, Section& c, Reader read) {
  if (auto s = parent.Section(key)) read(*s, c);
}

void readDiskStats(const Object& s, DiskStatsConfig& c) {
  c.present = true;
  section(s, "deviceName", c.deviceName, readWhiteBlackList);
}

void readFileSys(const Object& s, FileSysConfig& c) {
  c.present = true;
  section(s, "fileSystem", c.fileSystem, readWhiteBlackList);
  section(s, "mountDevice", c.mountDevice, readWhiteBlackList);
  section(s, "mountPoint", c.mountPoint, readWhiteBlackList);
}

void readCollector(const Object& s, CollectorConfig& c) {
  c.present = true;
  s.StringList("ifaceprefix", c.ifaceprefix);
  section(s, "diskstats", c.diskstats, readDiskStats);
  section(s, "filesys", c.filesys, readFileSys);
}

void readHttp(const Object& s, HttpConfig& c) {
  c.present = true;
  s.Bool("enabled", c.enabled);
  s.Int64("listen_port", c.listen_port);
}

void readPackage(const Object& s, PackageConfig& c) {
  c.present = true;
  s.Int64("size", c.size);
  s.Int64("frequency", c.frequency);
  s.Int64("queuelen", c.queuelen);
}

void readResend(const Object& s, ResendConfig& c) {
  c.present = true;
  s.Bool("enabled", c.enabled);
  s.Int64("splittime", c.splittime);
  s.Int64("retentiontime", c.retentiontime);
  s.String("datadir", c.datadir);
  s.String("datadirgray", c.datadirgray);
}

}  // namespace

common::Result<GlobalConfig> ParseConfig(const std::string& text) {
  const common::Result<common::Json> doc = common::Parse(text);
  if (!doc.ok()) return doc.status();
  Object root(*doc);
  GlobalConfig record;
  root.String("ip", record.ip);
  root.String("zk", record.zk);
  section(root, "plugin", record.plugin, readPlugin);
  section(root, "heartbeat", record.heartbeat, readHeartbeat);
  section(root, "transfer", record.transfer, readTransfer);
  section(root, "interval", record.interval, readInterval);
  section(root, "log", record.log, readLog);
  section(root, "limit", record.limit, readLimit);
  section(root, "collector", record.collector, readCollector);
  section(root, "http", record.http, readHttp);
  section(root, "package", record.package, readPackage);
  section(root, "resend", record.resend, readResend);
  if (auto e = root.Error()) return common::Failure(e->message);
  if (common::Status ranges = CheckRanges(record); !ranges.ok()) return ranges;
  return record;
}

}  // namespace agent::config
