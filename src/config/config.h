// The agent's configuration record and its process-wide publication.
//
// Readers call Get() on each use and read the fields of the returned snapshot; a snapshot never
// changes after it is published. A load (LoadConfig) publishes a complete new record in one step;
// single-value writers (address resolution, written-back defaults, debug routes) go through
// Update(), which copies the current record, applies the change and publishes the copy under one
// writer mutex, so a reader sees each value either before or after a change.
//
// A section that is absent from the file (or null) gets the zero values of its keys; its
// `present` flag stays false so that the configuration view can show it as null. A list that is
// absent (or null) is empty and shown as null; `std::optional` keeps that distinction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/status.h"

namespace agent::config {

using StringList = std::optional<std::vector<std::string>>;

struct PluginConfig {
  bool present = false;
  std::string dir;
  std::string wget;
};

struct HeartbeatConfig {
  bool present = false;
  std::string addr;
  std::string ns;
  bool enabled = false;
  int64_t interval = 0;
  int64_t timeout = 0;
  int64_t alive_interval = 0;
};

// Default of transfer.token when the file does not set it (a 10-character access token).
inline constexpr const char* kDefaultTransferToken = "Kv7tQ2mXr9";

struct TransferConfig {
  bool present = false;
  std::string addr;
  std::string ns;
  std::string gray;
  bool enabled = false;
  int64_t interval = 0;
  int64_t timeout = 0;
  // Access token sent with every transfer request. A secret: masked in the configuration view and
  // never logged in clear. Empty in the file means kDefaultTransferToken (see TransferToken()).
  std::string token;
};

struct IntervalConfig {
  bool present = false;
  int64_t cpu = 0;
  int64_t net = 0;
  int64_t mem = 0;
  int64_t load = 0;
  int64_t diskio = 0;
  int64_t agent = 0;
};

struct LogConfig {
  bool present = false;
  std::string logdir;
  std::string logprefix;
  std::string logsuffix;
  int64_t logsize = 0;
  int64_t logtotalsize = 0;
  std::string loglevel;
  int64_t logretention = 0;
};

struct LimitConfig {
  bool present = false;
  double cpu = 0;
  int32_t memory = 0;
};

struct WhiteBlackList {
  bool present = false;
  StringList whitelist;
  StringList blacklist;
};

struct DiskStatsConfig {
  bool present = false;
  WhiteBlackList deviceName;
};

struct FileSysConfig {
  bool present = false;
  WhiteBlackList fileSystem;
  WhiteBlackList mountDevice;
  WhiteBlackList mountPoint;
};

struct CollectorConfig {
  bool present = false;
  StringList ifaceprefix;
  DiskStatsConfig diskstats;
  FileSysConfig filesys;
  // The system log whose kernel lines the keyword rules are matched against; empty means
  // kDefaultKlogFile (see KlogFile()).
  std::string klogfile;
};

struct HttpConfig {
  bool present = false;
  bool enabled = false;
  int64_t listen_port = 0;
  // The bare-metal listener's address: empty for 192.168.101.1 at listen_port, "HOST" at
  // listen_port, or "HOST:PORT".
  std::string baremetal_listen;
  // Whether the routes that change the agent (reload, the name-service settings, profiles) also
  // answer on the own-address and bare-metal listeners; false: on 127.0.0.1 only.
  bool remote_admin = false;
};

struct PackageConfig {
  bool present = false;
  int64_t size = 0;
  int64_t frequency = 0;
  int64_t queuelen = 0;
};

struct ResendConfig {
  bool present = false;
  bool enabled = false;
  int64_t splittime = 0;
  int64_t retentiontime = 0;
  std::string datadir;
  std::string datadirgray;
  // While the newest send to the transfer cluster failed, the queue is moved to the spool at least
  // this often (seconds); 0: never.
  int64_t spill_seconds = 0;
  // Bounds of each spool directory: its size in MiB and the free share of its filesystem in
  // percent; 0: no bound.
  int64_t max_size_mb = 0;
  int64_t min_free_percent = 0;
};

struct GlobalConfig {
  std::string ip;
  std::string zk;
  PluginConfig plugin;
  HeartbeatConfig heartbeat;
  TransferConfig transfer;
  IntervalConfig interval;
  LogConfig log;
  LimitConfig limit;
  CollectorConfig collector;
  HttpConfig http;
  PackageConfig package;
  ResendConfig resend;
};

using ConfigPtr = std::shared_ptr<const GlobalConfig>;

// The current record. Before any load it is an empty record (all zero values).
ConfigPtr Get();

// Publishes `record` as the current configuration (loader, tests).
void Set(GlobalConfig record);

// Copies the current record, applies `change` to the copy and publishes it, under one writer
// mutex. `change` must not call Get()/Update() itself.
void Update(const std::function<void(GlobalConfig&)>& change);

// The path of the configuration file last loaded (empty before the first load).
std::string ConfigFile();

// Loads `path` and replaces the record; ends the process with status 1 and the console fatal
// line on every failure. With `print` on, writes the success line through the console logger.
void LoadConfig(const std::string& path, bool print);

// Parses a configuration text into a record and checks the ranges of its sizes and durations
// (config/ranges.h).
common::Result<GlobalConfig> ParseConfig(const std::string& text);

// The JSON form of the configuration view (record field order, zero values written, null for an
// absent section or list, plugin section under "Plugin", the transfer token masked).
std::string ToJson(const GlobalConfig& record);

// The effective transfer access token (the configured one, or kDefaultTransferToken).
std::string TransferToken(const GlobalConfig& record);

// What the configuration view and every log line show in place of an access token: the
// agent's own and the ones callers of the push API send along.
inline constexpr const char* kMaskedToken = "******";

// Deadline of a server call when its timeout key is below 1 (a deadline of 0 or less would fail
// every call).
inline constexpr std::chrono::seconds kDefaultCallTimeout{10};
// The deadline of each call to the transfer servers: transfer.timeout, or kDefaultCallTimeout.
std::chrono::seconds TransferTimeout(const GlobalConfig& record);
// The deadline of each call to the heartbeat servers: heartbeat.timeout, or kDefaultCallTimeout.
std::chrono::seconds HeartbeatTimeout(const GlobalConfig& record);

// The file the kernel-log follower reads when collector.klogfile is empty.
inline constexpr const char* kDefaultKlogFile = "/var/log/messages";
// The effective kernel-log file (collector.klogfile, or kDefaultKlogFile).
std::string KlogFile(const GlobalConfig& record);

// One kernel-log keyword rule as the heartbeat server describes it.
struct KlogConf {
  int64_t Id = 0;
  std::string Name;
  std::string Content;
  std::string ShortName;
  friend bool operator==(const KlogConf&, const KlogConf&) = default;
};
// (The list of this host's rules is kept by the agent's owner: funcs::KlogRuleSet.)

}  // namespace agent::config
