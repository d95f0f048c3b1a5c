// The key tables of the configuration schema (see schema.h), one per section struct of config.h,
// in record order.
#include "config/schema.h"

#include <string>
#include <type_traits>

#include "config/config.h"

namespace agent::config::schema {
namespace {

// The tops of the ranges. Each integer key read as a size or a duration has one, so that no value
// can make a reader allocate without bound, overflow a conversion to a finer time unit or spin a
// timer. Keys whose reader replaces small values by a default admit every value up to the top;
// the others also have a bottom. An absent key reads as 0, which every range admits.
constexpr int64_t kDay = 86400;              // seconds
constexpr int64_t kYear = 365 * kDay;        // seconds
constexpr int64_t kMaxCallTimeout = 3600;    // seconds: an hour-long call is a dead server
constexpr int64_t kMaxLogMB = 1024 * 1024;   // 1 TiB
constexpr int64_t kMaxPackageSize = 100000;  // values per batch (one request)
constexpr int64_t kMaxQueueLen = 10'000'000;  // values
constexpr int64_t kMaxPort = 65535;

// Every value up to `max`; the reader takes small ones as its default.
constexpr Range AtMost(int64_t max) { return {std::nullopt, max}; }
// Exactly the values from `min` to `max`.
constexpr Range Between(int64_t min, int64_t max) { return {min, max}; }

template <class T>
constexpr Type typeOf() {
  if constexpr (std::is_same_v<T, std::string>) return Type::kString;
  if constexpr (std::is_same_v<T, bool>) return Type::kBool;
  if constexpr (std::is_same_v<T, int64_t>) return Type::kInt64;
  if constexpr (std::is_same_v<T, int32_t>) return Type::kInt32;
  if constexpr (std::is_same_v<T, double>) return Type::kDouble;
  if constexpr (std::is_same_v<T, StringList>) return Type::kStringList;
  return Type::kSection;
}

// Accessors of the member `M` of a section struct.
template <auto M>
struct Member;
template <class S, class T, T S::*M>
struct Member<M> {
  using Owner = S;
  using Value = T;
  static void* of(void* owner) { return &(static_cast<S*>(owner)->*M); }
  static const void* of(const void* owner) { return &(static_cast<const S*>(owner)->*M); }
};

template <auto M>
constexpr Key key(std::string_view name, Type type) {
  Key k;
  k.name = name;
  k.viewName = name;
  k.type = type;
  k.member = static_cast<void* (*)(void*)>(&Member<M>::of);
  k.constMember = static_cast<const void* (*)(const void*)>(&Member<M>::of);
  return k;
}

// A plain key held in member `M`, with the default its reader applies.
template <auto M>
constexpr Key Field(std::string_view name, std::string_view readerDefault = {}) {
  Key k = key<M>(name, typeOf<typename Member<M>::Value>());
  static_assert(typeOf<typename Member<M>::Value>() != Type::kSection, "not a plain key");
  k.readerDefault = readerDefault;
  return k;
}

// An integer key checked against `range` at load.
template <auto M>
constexpr Key Field(std::string_view name, std::string_view readerDefault, Range range) {
  static_assert(std::is_same_v<typename Member<M>::Value, int64_t>, "ranges are for int64 keys");
  Key k = Field<M>(name, readerDefault);
  k.range = range;
  return k;
}

// A nested section held in member `M`, with the keys `section`.
template <auto M>
constexpr Key Nested(std::string_view name, const Section& section) {
  Key k = key<M>(name, Type::kSection);
  k.section = &section;
  return k;
}

// The section whose struct is `S`, with the keys `keys`.
template <class S>
constexpr Section SectionOf(std::span<const Key> keys) {
  return {keys, [](void* owner) { return &static_cast<S*>(owner)->present; },
          [](const void* owner) { return &static_cast<const S*>(owner)->present; }};
}

constexpr Key kPluginKeys[] = {
    Field<&PluginConfig::dir>("dir"),
    Field<&PluginConfig::wget>("wget"),
};

constexpr Key kHeartbeatKeys[] = {
    Field<&HeartbeatConfig::addr>("addr"),
    Field<&HeartbeatConfig::ns>("ns"),
    Field<&HeartbeatConfig::enabled>("enabled"),
    Field<&HeartbeatConfig::interval>("interval", "below 1: 60", AtMost(kDay)).ReplacedBelow(1),
    Field<&HeartbeatConfig::timeout>("timeout", "below 1: 10", AtMost(kMaxCallTimeout)).ReplacedBelow(1),
    Field<&HeartbeatConfig::alive_interval>("alive_interval", "below 1: 60", AtMost(kDay)).ReplacedBelow(1),
};

constexpr Key kTransferKeys[] = {
    Field<&TransferConfig::addr>("addr"),
    Field<&TransferConfig::ns>("ns"),
    Field<&TransferConfig::gray>("gray"),
    Field<&TransferConfig::enabled>("enabled", "false"),
    Field<&TransferConfig::interval>("interval", "below 1: 60", AtMost(kDay)).ReplacedBelow(1),
    Field<&TransferConfig::timeout>("timeout", "below 1: 10", AtMost(kMaxCallTimeout)).ReplacedBelow(1),
    Field<&TransferConfig::token>("token", kDefaultTransferToken).Masked(),
};

constexpr Key kIntervalKeys[] = {
    Field<&IntervalConfig::cpu>("cpu", "below 1: 60", AtMost(kDay)).ReplacedBelow(1),
    Field<&IntervalConfig::net>("net", "below 1: 60", AtMost(kDay)).ReplacedBelow(1),
    Field<&IntervalConfig::mem>("mem", "below 1: 60", AtMost(kDay)).ReplacedBelow(1),
    Field<&IntervalConfig::load>("load", "below 1: 60", AtMost(kDay)).ReplacedBelow(1),
    Field<&IntervalConfig::diskio>("diskio", "below 1: 60", AtMost(kDay)).ReplacedBelow(1),
    Field<&IntervalConfig::agent>("agent", "below 1: 60 (as sampler period: 10)", AtMost(kDay)).ReplacedBelow(1),
};

constexpr Key kLogKeys[] = {
    Field<&LogConfig::logdir>("logdir", "log"),
    Field<&LogConfig::logprefix>("logprefix", "kelvane_"),
    Field<&LogConfig::logsuffix>("logsuffix", ".log"),
    Field<&LogConfig::logsize>("logsize", "below 1: 50", AtMost(kMaxLogMB)).ReplacedBelow(1),
    Field<&LogConfig::logtotalsize>("logtotalsize", "", Between(0, kMaxLogMB)),
    Field<&LogConfig::loglevel>("loglevel", "DEBUG; unknown text: INFO").Checked(Check::kLevelText),
    Field<&LogConfig::logretention>("logretention", "below 3600: 3600", AtMost(kYear)).ReplacedBelow(3600),
};

constexpr Key kLimitKeys[] = {
    Field<&LimitConfig::cpu>("cpu"),
    Field<&LimitConfig::memory>("memory"),
};

constexpr Key kDeviceListKeys[] = {
    Field<&WhiteBlackList::whitelist>("whitelist", "empty: no device").Checked(Check::kPatterns),
    Field<&WhiteBlackList::blacklist>("blacklist").Checked(Check::kPatterns),
};

constexpr Key kMountListKeys[] = {
    Field<&WhiteBlackList::whitelist>("whitelist", "all three whitelists empty: no mount")
        .Checked(Check::kPatterns),
    Field<&WhiteBlackList::blacklist>("blacklist").Checked(Check::kPatterns),
};

constexpr Section kDeviceList = SectionOf<WhiteBlackList>(kDeviceListKeys);
constexpr Section kMountList = SectionOf<WhiteBlackList>(kMountListKeys);

constexpr Key kDiskStatsKeys[] = {
    Nested<&DiskStatsConfig::deviceName>("deviceName", kDeviceList),
};

constexpr Key kFileSysKeys[] = {
    Nested<&FileSysConfig::fileSystem>("fileSystem", kMountList),
    Nested<&FileSysConfig::mountDevice>("mountDevice", kMountList),
    Nested<&FileSysConfig::mountPoint>("mountPoint", kMountList),
};

constexpr Section kDiskStats = SectionOf<DiskStatsConfig>(kDiskStatsKeys);
constexpr Section kFileSys = SectionOf<FileSysConfig>(kFileSysKeys);

constexpr Key kCollectorKeys[] = {
    Field<&CollectorConfig::ifaceprefix>("ifaceprefix", "empty: every interface"),
    Nested<&CollectorConfig::diskstats>("diskstats", kDiskStats),
    Nested<&CollectorConfig::filesys>("filesys", kFileSys),
    Field<&CollectorConfig::klogfile>("klogfile", "/var/log/messages"),
};

constexpr Key kHttpKeys[] = {
    Field<&HttpConfig::enabled>("enabled", "false"),
    Field<&HttpConfig::listen_port>("listen_port", "", Between(0, kMaxPort)),
    Field<&HttpConfig::baremetal_listen>("baremetal_listen",
                                         "empty: 192.168.101.1 at listen_port"),
    Field<&HttpConfig::remote_admin>("remote_admin", "false"),
};

constexpr Key kPackageKeys[] = {
    Field<&PackageConfig::size>("size", "", Between(0, kMaxPackageSize)),
    Field<&PackageConfig::frequency>("frequency", "below 1: 1", AtMost(kDay)).ReplacedBelow(1),
    Field<&PackageConfig::queuelen>("queuelen", "negative: 10000", AtMost(kMaxQueueLen))
        .ReplacedBelow(0),
};

constexpr Key kResendKeys[] = {
    Field<&ResendConfig::enabled>("enabled", "false"),
    Field<&ResendConfig::splittime>("splittime", "", Between(0, kDay)),
    Field<&ResendConfig::retentiontime>("retentiontime", "", Between(0, kYear)),
    Field<&ResendConfig::datadir>("datadir"),
    Field<&ResendConfig::datadirgray>("datadirgray"),
    Field<&ResendConfig::spill_seconds>("spill_seconds", "", Between(0, kDay)),
    Field<&ResendConfig::max_size_mb>("max_size_mb", "", Between(0, kMaxLogMB)),
    Field<&ResendConfig::min_free_percent>("min_free_percent", "", Between(0, 99)),
};

constexpr Section kPlugin = SectionOf<PluginConfig>(kPluginKeys);
constexpr Section kHeartbeat = SectionOf<HeartbeatConfig>(kHeartbeatKeys);
constexpr Section kTransfer = SectionOf<TransferConfig>(kTransferKeys);
constexpr Section kInterval = SectionOf<IntervalConfig>(kIntervalKeys);
constexpr Section kLog = SectionOf<LogConfig>(kLogKeys);
constexpr Section kLimit = SectionOf<LimitConfig>(kLimitKeys);
constexpr Section kCollector = SectionOf<CollectorConfig>(kCollectorKeys);
constexpr Section kHttp = SectionOf<HttpConfig>(kHttpKeys);
constexpr Section kPackage = SectionOf<PackageConfig>(kPackageKeys);
constexpr Section kResend = SectionOf<ResendConfig>(kResendKeys);

constexpr Key kRootKeys[] = {
    Field<&GlobalConfig::ip>("ip", "resolved at start"),
    Field<&GlobalConfig::zk>("zk"),
    // The view names this one section after its record field, capitalised.
    Nested<&GlobalConfig::plugin>("plugin", kPlugin).ShownAs("Plugin"),
    Nested<&GlobalConfig::heartbeat>("heartbeat", kHeartbeat),
    Nested<&GlobalConfig::transfer>("transfer", kTransfer),
    Nested<&GlobalConfig::interval>("interval", kInterval),
    Nested<&GlobalConfig::log>("log", kLog),
    Nested<&GlobalConfig::limit>("limit", kLimit),
    Nested<&GlobalConfig::collector>("collector", kCollector),
    Nested<&GlobalConfig::http>("http", kHttp),
    Nested<&GlobalConfig::package>("package", kPackage),
    Nested<&GlobalConfig::resend>("resend", kResend),
};

constexpr Section kRoot{kRootKeys};

}  // namespace

const Section& Root() { return kRoot; }

}  // namespace agent::config::schema
