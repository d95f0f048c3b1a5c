// Decoding of the configuration file and the configuration view.
#include <gtest/gtest.h>

#include "config/config.h"
#include "testlib/process.h"

namespace agent::config {
namespace {

// Parses the text and records a non-fatal failure that shows both the input and the parser's
// message. It uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
// returning void.
GlobalConfig mustParse(const std::string& text) {
  common::Result<GlobalConfig> record = ParseConfig(text);
  EXPECT_TRUE(record.ok()) << text << ": " << record.message();
  // On failure it returns a default-constructed record, so the caller's later checks run against
  // zero values instead of stopping.
  return record.ok() ? std::move(record).value() : GlobalConfig();
}

// Reads the example configuration shipped in the source tree through AGENT_SOURCE_DIR and checks
// at least one key from each section, so any edit to that example file has to be mirrored here.
TEST(ParseConfig, ExampleFileFillsEverySection) {
  GlobalConfig c = mustParse(testlib::ReadFile(AGENT_SOURCE_DIR "/packaging/cfg.example.json"));
  EXPECT_EQ(c.zk, "127.0.0.1:2181");
  EXPECT_TRUE(c.plugin.present);
  EXPECT_EQ(c.heartbeat.ns, "/orvex3/hbs");
  EXPECT_EQ(c.heartbeat.alive_interval, 60);
  EXPECT_EQ(c.transfer.ns, "/orvex3/transfer");
  EXPECT_TRUE(c.transfer.enabled);
  EXPECT_EQ(c.interval.agent, 60);
  EXPECT_EQ(c.log.logdir, "/var/log/agent");
  EXPECT_EQ(c.log.logretention, 604800);
  // An exact comparison of doubles is sound here because 0.5 is exactly representable.
  EXPECT_EQ(c.limit.cpu, 0.5);
  EXPECT_EQ(c.limit.memory, 512);
  // ASSERT rather than EXPECT because the next line dereferences the list, which is absent when
  // the key is missing.
  ASSERT_TRUE(c.collector.ifaceprefix);
  EXPECT_EQ(c.collector.ifaceprefix->front(), "eth");
  ASSERT_TRUE(c.collector.filesys.mountDevice.blacklist);
  EXPECT_EQ(c.collector.filesys.mountDevice.blacklist->front(), "^/dev/loop");
  // A present but empty list is kept distinct from an absent one: the blacklist exists and holds
  // no entries.
  ASSERT_TRUE(c.collector.diskstats.deviceName.blacklist);
  EXPECT_TRUE(c.collector.diskstats.deviceName.blacklist->empty());
  EXPECT_TRUE(c.http.enabled);
  EXPECT_EQ(c.package.queuelen, 100000);
  EXPECT_EQ(c.resend.datadirgray, "/var/lib/agent/spool_gray");
  EXPECT_EQ(c.resend.spill_seconds, 5);
  EXPECT_EQ(c.resend.max_size_mb, 2048);
  EXPECT_EQ(c.resend.min_free_percent, 5);
}

// Key names are matched without regard to case, and a repeated key overwrites the earlier one.
// This holds both for whole sections ("plugin" then "PLUGIN" gives "b") and for keys inside one
// section ("dir", "Dir", "dIR" gives "c").
TEST(ParseConfig, KeysMatchInAnyCaseAndTheLastRepeatWins) {
  const std::pair<const char*, const char*> pluginKeys[] = {
      {R"({"plugin":{"dir":"d"}})", "d"},
      {R"({"Plugin":{"dir":"d"}})", "d"},
      {R"({"PLUGIN":{"DIR":"d"}})", "d"},
      {R"({"plugin":{"dir":"a"},"PLUGIN":{"dir":"b"}})", "b"},
      {R"({"plugin":{"dir":"a","Dir":"b","dIR":"c"}})", "c"},
  };
  // Each case must parse, mark the plugin section present and end with the expected dir.
  for (const auto& [text, want] : pluginKeys) {
    GlobalConfig c = mustParse(text);
    EXPECT_TRUE(c.plugin.present) << text;
    EXPECT_EQ(c.plugin.dir, want) << text;
  }
  // Unknown keys are skipped whatever their value, even nested arrays and objects, at the top
  // level and inside a known section ("Alive" in transfer).
  GlobalConfig c = mustParse(R"({"IP":"10.0.0.5","Transfer":{"Alive":1,"ENABLED":true},"unknown":[1,{"x":2}]})");
  EXPECT_EQ(c.ip, "10.0.0.5");
  EXPECT_TRUE(c.transfer.enabled);
}

// Any single type mismatch or syntax error rejects the whole file with a non-empty message, and no
// partly filled record is returned.
TEST(ParseConfig, WrongTypesAndMalformedTextFailTheWholeFile) {
  // Integers must be plain JSON integers, so a fraction, a quoted number and the exponent form 1e2
  // all fail. 9223372036854775808 is one past the int64 maximum. 2147483648 is one past the int32
  // maximum, which shows limit.memory is a 32-bit key. A trailing comma, a top-level array and
  // empty input are syntax or shape errors.
  const char* bad[] = {
      R"({"package":{"queuelen":10.5}})",
      R"({"package":{"queuelen":"10"}})",
      R"({"package":{"queuelen":1e2}})",
      R"({"package":{"queuelen":9223372036854775808}})",
      R"({"limit":{"memory":2147483648}})",
      R"({"limit":{"cpu":"0.5"}})",
      R"({"http":{"enabled":"true"}})",
      R"({"ip":10})",
      R"({"collector":{"ifaceprefix":"eth"}})",
      R"({"collector":{"diskstats":{"deviceName":{"whitelist":[1]}}}})",
      R"({"log":"x"})",
      R"({"log":{"logdir":"a",}})",
      R"([])",
      "",
  };
  for (const char* text : bad) {
    const common::Result<GlobalConfig> record = ParseConfig(text);
    EXPECT_FALSE(record.ok()) << text;
    EXPECT_FALSE(record.message().empty()) << text;
  }
  // The message names the failing key by its dotted path, here package.queuelen.
  const common::Result<GlobalConfig> record = ParseConfig(R"({"package":{"queuelen":10.5}})");
  ASSERT_FALSE(record.ok());
  EXPECT_NE(record.message().find("package.queuelen"), std::string::npos) << record.message();
}

// Every size and duration has a top; a bottom only where no default rule covers small values.
TEST(ParseConfig, SizesAndDurationsAreCheckedAgainstTheirRanges) {
  // One input and the exact message expected from it.
  struct Case {
    const char* text;
    const char* error;  // "" when the file is accepted
  };
  // Messages take two forms: "(at most N)" for keys with only a top, where negative values pass
  // (transfer.interval -5, interval.cpu at the int64 minimum), and "[min, max]" for keys that also
  // have a bottom. For example, a log.logtotalsize of -1 fails, while a log.logsize of -1 passes.
  const Case cases[] = {
      {R"({"heartbeat":{"timeout":3600,"alive_interval":86400}})", ""},
      {R"({"heartbeat":{"timeout":3601}})", "heartbeat.timeout 3601 out of range (at most 3600)"},
      {R"({"heartbeat":{"alive_interval":86401}})",
       "heartbeat.alive_interval 86401 out of range (at most 86400)"},
      {R"({"transfer":{"interval":-5,"timeout":-1}})", ""},
      {R"({"transfer":{"interval":86401}})", "transfer.interval 86401 out of range (at most 86400)"},
      {R"({"transfer":{"timeout":9223372036854775807}})",
       "transfer.timeout 9223372036854775807 out of range (at most 3600)"},
      {R"({"interval":{"cpu":-9223372036854775808,"net":86400,"mem":0,"load":1,"agent":2}})", ""},
      {R"({"interval":{"cpu":100000000000}})", "interval.cpu 100000000000 out of range (at most 86400)"},
      {R"({"interval":{"net":86401}})", "interval.net 86401 out of range (at most 86400)"},
      {R"({"interval":{"mem":86401}})", "interval.mem 86401 out of range (at most 86400)"},
      {R"({"interval":{"load":86401}})", "interval.load 86401 out of range (at most 86400)"},
      {R"({"interval":{"diskio":86401}})", "interval.diskio 86401 out of range (at most 86400)"},
      {R"({"interval":{"agent":86401}})", "interval.agent 86401 out of range (at most 86400)"},
      {R"({"log":{"logsize":-1,"logtotalsize":1048576,"logretention":31536000}})", ""},
      {R"({"log":{"logsize":1048577}})", "log.logsize 1048577 out of range (at most 1048576)"},
      {R"({"log":{"logtotalsize":-1}})", "log.logtotalsize -1 out of range [0, 1048576]"},
      {R"({"log":{"logtotalsize":1048577}})", "log.logtotalsize 1048577 out of range [0, 1048576]"},
      {R"({"log":{"logretention":31536001}})",
       "log.logretention 31536001 out of range (at most 31536000)"},
      {R"({"http":{"listen_port":65535}})", ""},
      {R"({"http":{"listen_port":65536}})", "http.listen_port 65536 out of range [0, 65535]"},
      {R"({"http":{"listen_port":-1}})", "http.listen_port -1 out of range [0, 65535]"},
      {R"({"package":{"size":100000,"frequency":-1,"queuelen":-1}})", ""},
      {R"({"package":{"queuelen":10000000}})", ""},
      {R"({"package":{"size":1000000000000}})",
       "package.size 1000000000000 out of range [0, 100000]"},
      {R"({"package":{"size":-1}})", "package.size -1 out of range [0, 100000]"},
      {R"({"package":{"frequency":9223372036854775807}})",
       "package.frequency 9223372036854775807 out of range (at most 86400)"},
      {R"({"package":{"queuelen":10000001}})",
       "package.queuelen 10000001 out of range (at most 10000000)"},
      {R"({"resend":{"splittime":0,"retentiontime":0}})", ""},
      {R"({"resend":{"splittime":86400,"retentiontime":31536000}})", ""},
      {R"({"resend":{"splittime":-1}})", "resend.splittime -1 out of range [0, 86400]"},
      {R"({"resend":{"splittime":86401}})", "resend.splittime 86401 out of range [0, 86400]"},
      {R"({"resend":{"retentiontime":-1}})", "resend.retentiontime -1 out of range [0, 31536000]"},
      {R"({"resend":{"retentiontime":31536001}})",
       "resend.retentiontime 31536001 out of range [0, 31536000]"},
      {R"({"resend":{"spill_seconds":86400,"max_size_mb":1048576,"min_free_percent":99}})", ""},
      {R"({"resend":{"spill_seconds":-1}})", "resend.spill_seconds -1 out of range [0, 86400]"},
      {R"({"resend":{"max_size_mb":-1}})", "resend.max_size_mb -1 out of range [0, 1048576]"},
      {R"({"resend":{"min_free_percent":100}})",
       "resend.min_free_percent 100 out of range [0, 99]"},
      // Keys nothing reads are not checked.
      {R"({"limit":{"memory":-5}})", ""},
      {R"({"heartbeat":{"interval":86401}})",
       "heartbeat.interval 86401 out of range (at most 86400)"},
      // The first key in schema order is named, whatever the order in the file.
      {R"({"resend":{"splittime":-1},"package":{"size":-1}})",
       "package.size -1 out of range [0, 100000]"},
  };
  // A case passes exactly when its expected text is empty, and the message is compared verbatim,
  // so an accepted file must also carry an empty message.
  for (const auto& [text, want] : cases) {
    const common::Result<GlobalConfig> record = ParseConfig(text);
    EXPECT_EQ(record.ok(), *want == '\0') << text;
    EXPECT_EQ(record.message(), want) << text;
    if (record.ok()) {
      // An accepted file that sets no ip leaves ip as the empty string.
      EXPECT_EQ(record->ip, "") << text;
    }
  }
}

// A configured timeout of 1 or more is used as seconds; for example, 5 gives 5 s. A value of 0 or
// below gives 10 s.
TEST(CallTimeouts, BelowOneTakesTheDefaultOfTenSeconds) {
  using std::chrono::seconds;
  const std::pair<int64_t, seconds> cases[] = {{5, seconds(5)}, {0, seconds(10)}, {-1, seconds(10)}};
  for (const auto& [configured, want] : cases) {
    // A fresh record for each case, so only the two timeouts differ from zero.
    GlobalConfig c;
    c.transfer.timeout = configured;
    c.heartbeat.timeout = configured;
    EXPECT_EQ(TransferTimeout(c), want) << configured;
    EXPECT_EQ(HeartbeatTimeout(c), want) << configured;
  }
}

// A null section or list counts as absent: present stays false and the fields stay zero. An empty
// object {} marks a section present with zero-valued fields. A subsection the file does not name,
// such as filesys.mountPoint, stays absent even when its parent is present.
TEST(ParseConfig, AbsentOrNullSectionsAndListsStayAbsentWithZeroValues) {
  // log is null, ifaceprefix is null, filesys and http are empty objects, and transfer and
  // diskstats are missing entirely.
  GlobalConfig c = mustParse(R"({"log":null,"collector":{"ifaceprefix":null,"filesys":{}},"http":{}})");
  EXPECT_FALSE(c.log.present);
  EXPECT_EQ(c.log.logsize, 0);
  EXPECT_FALSE(c.transfer.present);
  EXPECT_TRUE(c.collector.present);
  EXPECT_FALSE(c.collector.ifaceprefix);
  EXPECT_FALSE(c.collector.diskstats.present);
  EXPECT_TRUE(c.collector.filesys.present);
  EXPECT_FALSE(c.collector.filesys.mountPoint.present);
  EXPECT_TRUE(c.http.present);
  EXPECT_FALSE(c.http.enabled);
}

TEST(ToJson, WritesEveryKeyInRecordOrderWithTheTokenMasked) {
  GlobalConfig c = mustParse(R"({
    "resend":{"min_free_percent":9,"max_size_mb":8,"spill_seconds":7,"datadirgray":"g","datadir":"d",
              "retentiontime":3,"splittime":2,"enabled":true},
    "package":{"queuelen":3,"frequency":2,"size":1},
    "http":{"listen_port":1988,"enabled":true},
    "collector":{"filesys":{"mountPoint":{"blacklist":["^/snap/"]}},"ifaceprefix":["eth"],
                 "diskstats":{"deviceName":{"whitelist":[]}},"klogfile":"/tmp/m"},
    "limit":{"memory":5,"cpu":1},
    "log":{"logretention":7,"loglevel":"INFO","logtotalsize":6,"logsize":5,"logsuffix":".log",
           "logprefix":"p_","logdir":"l"},
    "interval":{"agent":6,"diskio":5,"load":4,"mem":3,"net":2,"cpu":1},
    "transfer":{"token":"s3cr3tTokn","timeout":6,"interval":5,"enabled":true,"gray":"/g","ns":"/t","addr":"a:1"},
    "heartbeat":{"alive_interval":6,"timeout":5,"interval":4,"enabled":true,"ns":"/h","addr":"h:1"},
    "PLUGIN":{"wget":"http://127.0.0.1/x?a=1&b=<2>","dir":"p"},
    "zk":"127.0.0.1:2181","ip":"10.0.0.5"})");
  // The full expected view, split across literals only for width; the pieces join into one line
  // with no spaces.
  const std::string want =
      R"({"ip":"10.0.0.5","zk":"127.0.0.1:2181",)"
      R"("Plugin":{"dir":"p","wget":"http://127.0.0.1/x?a=1\u0026b=\u003c2\u003e"},)"
      R"("heartbeat":{"addr":"h:1","ns":"/h","enabled":true,"interval":4,"timeout":5,"alive_interval":6},)"
      R"("transfer":{"addr":"a:1","ns":"/t","gray":"/g","enabled":true,"interval":5,"timeout":6,"token":"******"},)"
      R"("interval":{"cpu":1,"net":2,"mem":3,"load":4,"diskio":5,"agent":6},)"
      R"("log":{"logdir":"l","logprefix":"p_","logsuffix":".log","logsize":5,"logtotalsize":6,"loglevel":"INFO","logretention":7},)"
      R"("limit":{"cpu":1,"memory":5},)"
      R"("collector":{"ifaceprefix":["eth"],"diskstats":{"deviceName":{"whitelist":[],"blacklist":null}},)"
      R"("filesys":{"fileSystem":null,"mountDevice":null,"mountPoint":{"whitelist":null,"blacklist":["^/snap/"]}},"klogfile":"/tmp/m"},)"
      R"("http":{"enabled":true,"listen_port":1988,"baremetal_listen":"","remote_admin":false},)"
      R"("package":{"size":1,"frequency":2,"queuelen":3},)"
      R"("resend":{"enabled":true,"splittime":2,"retentiontime":3,"datadir":"d","datadirgray":"g",)"
      R"("spill_seconds":7,"max_size_mb":8,"min_free_percent":9}})";
  // Compared as a whole string, so both key order and formatting are checked.
  EXPECT_EQ(ToJson(c), want);
  // Masking applies only to the view; the record keeps the real token.
  EXPECT_EQ(TransferToken(c), "s3cr3tTokn");
}

// A default-constructed record prints every section as null and ip and zk as empty strings.
TEST(ToJson, EmptyRecordShowsNullSectionsAndZeroValues) {
  EXPECT_EQ(ToJson(GlobalConfig{}),
            R"({"ip":"","zk":"","Plugin":null,"heartbeat":null,"transfer":null,"interval":null,)"
            R"("log":null,"limit":null,"collector":null,"http":null,"package":null,"resend":null})");
  // Empty objects make transfer and package present, so all their fields print as zeros.
  GlobalConfig c = mustParse(R"({"transfer":{},"package":{}})");
  std::string view = ToJson(c);
  EXPECT_NE(view.find(R"("package":{"size":0,"frequency":0,"queuelen":0})"), std::string::npos) << view;
  // The transfer section still shows a masked token even though the file set none.
  EXPECT_NE(view.find(R"("enabled":false,"interval":0,"timeout":0,"token":"******")"), std::string::npos)
      << view;
  // With no token configured, TransferToken falls back to kDefaultTransferToken.
  EXPECT_EQ(TransferToken(c), kDefaultTransferToken);
  EXPECT_EQ(std::string(kDefaultTransferToken).size(), 10u);
  // The default token never appears in the view either, so the mask covers the fallback as well as
  // a configured token.
  EXPECT_EQ(view.find(kDefaultTransferToken), std::string::npos);
}

}  // namespace
}  // namespace agent::config
