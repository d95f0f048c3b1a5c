// The self-statistics table, its route and the measurements of the "proc" group.
#include "http/stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "cache/counters.h"
#include "cron/counters.h"
#include "grpc/pool.h"
#include "grpc/thirdpart_stats.h"
#include "grpc/transfer_stats.h"
#include "http/router.h"
#include "plugins/stats.h"
#include "config/config.h"
#include "testlib/manual_clock.h"
#include "testlib/process.h"

namespace agent::http {
namespace {

using nlohmann::json;

// Label suffix that every statistics key ends with; namesOf checks it on each key.
const std::string kLabels = "{module=agent,type=gauge,interface=Update,protocol=grpc}";

// Returns the object's keys in iteration order, which for nlohmann::json's default map is
// ascending byte order.
std::vector<std::string> keysOf(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Names of a group's keys, with "orvex3." and the labels taken off (checked for every key).
std::vector<std::string> namesOf(const json& group) {
  std::vector<std::string> names;
  for (const std::string& key : keysOf(group)) {
    EXPECT_EQ(key.rfind("orvex3.", 0), 0u) << key;
    EXPECT_TRUE(key.ends_with(kLabels)) << key;
    // Strips the 7-character orvex3. prefix and the labels, so orvex3.collect.threads followed by
    // kLabels gives collect.threads.
    names.push_back(key.substr(7, key.size() - 7 - kLabels.size()));
  }
  return names;
}

// Two connection pools sharing one name container and a manual clock; neither holds an address
// until a test adds one.
class StatsTest : public ::testing::Test {
 protected:
  StatsTest() : transferPool(names, clock), hbsPool(names, clock) {}

  const json& group(const json& table, const std::string& name) { return table.at(name); }
  // StatsKey builds the full labelled key from a short name, so lookups use the short names listed
  // below.
  json value(const json& table, const std::string& group, const std::string& name) {
    return table.at(group).at(StatsKey(name));
  }

  nameservice::NameContainer names;
  testlib::ManualClock clock;
  grpc::GrpcCache transferPool;
  grpc::GrpcCache hbsPool;
};

TEST_F(StatsTest, EightGroupsWithTheirKeysInByteOrder) {
  // Memory use, CPU percent, thread count and start time, which the proc checks below read back.
  const SelfFigures self{12, 3.25, 9, "2024-03-05T17:30:00+08:00"};
  const json table = setStatsuntime(transferPool, hbsPool, self);
  EXPECT_EQ(keysOf(table),
            (std::vector<std::string>{"buildin", "data", "hbsconninfo", "plugin", "proc",
                                      "thirdpart", "transfer", "transferconninfo"}));
  // Each group's short names in byte order: collect.LastUploadTime comes before collect.cpuPercent
  // because upper-case L sorts before lower-case c.
  const std::map<std::string, std::vector<std::string>> want = {
      {"transferconninfo",
       {"create.grpc.transfer.connections", "current.grpc.transfer.connections.num",
        "current.grpc.transfer.connections.time"}},
      {"hbsconninfo",
       {"create.grpc.hbs.connections", "current.grpc.hbs.connections.num",
        "current.grpc.hbs.connections.time"}},
      {"buildin",
       {"collect.build.current.latency", "collect.build.in.data", "collect.build.max.latency"}},
      {"plugin",
       {"collect.plugin.current.latency", "collect.plugin.failed.num",
        "collect.plugin.max.latency"}},
      {"data",
       {"collect.failed.data", "collect.plugin.data", "collect.success.data",
        "collect.total.data", "fill.point.unmarshall.failed.nums", "gray.retry.request",
        "retry.request", "send.timeout.data", "spool.bytes", "spool.dropped.data", "spool.files",
        "spool.oldest.age", "spool.spilled.data"}},
      {"thirdpart",
       {"thirdpart.failed.req", "thirdpart.gray.failed.req", "thirdpart.gray.invalid.points",
        "thirdpart.gray.success.data", "thirdpart.gray.transfer.current.latency",
        "thirdpart.gray.transfer.max.latency", "thirdpart.invalid.points",
        "thirdpart.success.data", "thirdpart.transfer.current.latency",
        "thirdpart.transfer.max.latency"}},
      {"transfer", {"collect.transfer.current.latency", "collect.transfer.max.latency"}},
      {"proc",
       {"collect.LastUploadTime", "collect.cpuPercent", "collect.memUsage(m)", "collect.startTime",
        "collect.threads"}},
  };
  for (const auto& [name, keys] : want) EXPECT_EQ(namesOf(group(table, name)), keys) << name;

  // The encoded table keeps that order at both levels.
  const std::string text = setStatsuntime(transferPool, hbsPool, self).dump();
  EXPECT_LT(text.find("\"buildin\""), text.find("\"data\""));
  EXPECT_LT(text.find("collect.LastUploadTime"), text.find("collect.cpuPercent"));

  // The proc figures pass through unchanged, with the start time as text.
  EXPECT_EQ(value(table, "proc", "collect.memUsage(m)"), 12);
  EXPECT_EQ(value(table, "proc", "collect.cpuPercent"), 3.25);
  EXPECT_EQ(value(table, "proc", "collect.threads"), 9);
  EXPECT_EQ(value(table, "proc", "collect.startTime"), "2024-03-05T17:30:00+08:00");
}

// An empty SelfFigures leaves each measured proc key out rather than writing null, and pools
// without addresses give empty objects.
TEST_F(StatsTest, FailedMeasurementsAreAbsentAndEmptyMapsAreObjects) {
  const json table = setStatsuntime(transferPool, hbsPool, SelfFigures{});
  // Only LastUploadTime remains, since it comes from a counter rather than a measurement.
  EXPECT_EQ(namesOf(group(table, "proc")), std::vector<std::string>{"collect.LastUploadTime"});
  for (const char* pool : {"transfer", "hbs"}) {
    const std::string info = std::string(pool) + "conninfo";
    const std::string prefix = std::string("current.grpc.") + pool + ".connections";
    EXPECT_EQ(value(table, info, prefix + ".num"), json::object()) << pool;
    EXPECT_EQ(value(table, info, prefix + ".time"), json::object()) << pool;
  }
  // No plugin ever ran in this test program.
  for (const auto& [key, map] : group(table, "plugin").items()) {
    EXPECT_EQ(map, json::object()) << key;
  }
  // The encoded text shows the empty map as {} directly after the key.
  EXPECT_NE(table.dump().find(StatsKey("collect.plugin.failed.num") + "\":{}"), std::string::npos);
}

TEST_F(StatsTest, PoolsShowTheirAddresses) {
  // Each added address shows with zero connections and an empty time list.
  transferPool.mallocGrpcCache("127.0.0.1:8433");
  hbsPool.mallocGrpcCache("127.0.0.1:8434");
  // The creation counter is process-wide; storing 4 makes it show under the transfer group.
  grpc::TransferCreateGrpcConnections().store(4);
  const json table = setStatsuntime(transferPool, hbsPool, SelfFigures{});
  EXPECT_EQ(value(table, "transferconninfo", "create.grpc.transfer.connections"), 4);
  EXPECT_EQ(value(table, "transferconninfo", "current.grpc.transfer.connections.num"),
            (json{{"127.0.0.1:8433", 0}}));
  EXPECT_EQ(value(table, "transferconninfo", "current.grpc.transfer.connections.time"),
            (json{{"127.0.0.1:8433", json::array()}}));
  EXPECT_EQ(value(table, "hbsconninfo", "current.grpc.hbs.connections.num"),
            (json{{"127.0.0.1:8434", 0}}));
}

// collect.failed.data is the absolute difference of made and accepted points, as a float. With no
// plugin data, builtIn 3 and success 8 give 5.0, while collect.total.data stays an integer.
TEST_F(StatsTest, CountersAndTheFailedFormula) {
  cron::CollectCounters& c = cron::Counters();
  // The plugin count is process-wide and can grow in other tests, so it is read once and added to
  // every expectation.
  const int64_t plugins = plugins::PluginProcesNum().load();
  struct Case {
    int64_t builtIn, success;
  } const cases[] = {{0, 0}, {10, 4}, {10, 10}, {3, 8}};  // the last: more accepted than made
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.builtIn) + " " + std::to_string(k.success));
    c.BuiltInProcesNum.store(k.builtIn);
    grpc::TransferSuccessNum().store(k.success);
    const json table = setStatsuntime(transferPool, hbsPool, SelfFigures{});
    const json& failed = value(table, "data", "collect.failed.data");
    EXPECT_TRUE(failed.is_number_float());
    EXPECT_EQ(failed.get<double>(), static_cast<double>(std::abs(k.builtIn + plugins - k.success)));
    EXPECT_EQ(value(table, "data", "collect.total.data"), k.builtIn + plugins);
    EXPECT_EQ(value(table, "data", "collect.success.data"), k.success);
    EXPECT_TRUE(value(table, "data", "collect.total.data").is_number_integer());
  }

  // Every other counter shows under its own key.
  c.BuiltInCurrentLatency.store(11);
  c.BuiltInMaxLatency.store(12);
  c.LastUploadTime.store(1709640000);
  grpc::TransferRetryNum().store(13);
  grpc::TransferGrayRetryNum().store(14);
  cache::UnmarshalFailedNum().store(15);
  grpc::TransferCurrentLatency().store(16);
  grpc::TransferMaxLatency().store(17);
  grpc::ThirdPartFailedNum().store(18);
  grpc::ThirdPartGrayInvalidPoints().store(19);
  grpc::ThirdPartGrayMaxLatency().store(20);
  cache::SpilledNum().store(21);
  cache::SpoolDroppedNum().store(22);
  cache::TimedOutNum().store(23);
  const json table = setStatsuntime(transferPool, hbsPool, SelfFigures{});
  EXPECT_EQ(value(table, "buildin", "collect.build.current.latency"), 11);
  EXPECT_EQ(value(table, "buildin", "collect.build.max.latency"), 12);
  EXPECT_EQ(value(table, "proc", "collect.LastUploadTime"), 1709640000);
  EXPECT_EQ(value(table, "data", "retry.request"), 13);
  EXPECT_EQ(value(table, "data", "gray.retry.request"), 14);
  EXPECT_EQ(value(table, "data", "fill.point.unmarshall.failed.nums"), 15);
  EXPECT_EQ(value(table, "transfer", "collect.transfer.current.latency"), 16);
  EXPECT_EQ(value(table, "transfer", "collect.transfer.max.latency"), 17);
  EXPECT_EQ(value(table, "thirdpart", "thirdpart.failed.req"), 18);
  EXPECT_EQ(value(table, "thirdpart", "thirdpart.gray.invalid.points"), 19);
  EXPECT_EQ(value(table, "thirdpart", "thirdpart.gray.transfer.max.latency"), 20);
  // Not set in this test, so thirdpart.success.data is expected at 0.
  EXPECT_EQ(value(table, "thirdpart", "thirdpart.success.data"), 0);
  EXPECT_EQ(value(table, "data", "spool.spilled.data"), 21);
  EXPECT_EQ(value(table, "data", "spool.dropped.data"), 22);
  EXPECT_EQ(value(table, "data", "send.timeout.data"), 23);
}

// Both spool directories count (the gray one only with a gray cluster); entries that are not
// spool files do not.
TEST_F(StatsTest, SpoolFilesBytesAndTheAgeOfTheOldest) {
  // Spool files are named by their Unix second, and the age comes from the oldest name. notes.txt
  // is not a number and is skipped.
  testlib::TempDir tmp;
  const int64_t now = std::time(nullptr);
  std::filesystem::create_directories(tmp / "main");
  std::filesystem::create_directories(tmp / "gray");
  // Ten and five bytes, named 100 and 10 seconds ago.
  testlib::WriteFile(tmp / ("main/" + std::to_string(now - 100)), "0123456789");
  testlib::WriteFile(tmp / ("main/" + std::to_string(now - 10)), "01234");
  testlib::WriteFile(tmp / "main/notes.txt", "not a spool file");
  testlib::WriteFile(tmp / ("gray/" + std::to_string(now - 500)), "012");
  config::GlobalConfig cfg;
  cfg.resend.datadir = tmp / "main";
  cfg.resend.datadirgray = tmp / "gray";
  config::Set(cfg);
  // Without transfer.gray the gray directory is not read: two files, 15 bytes, oldest 100 seconds,
  // with two seconds of slack.
  json table = setStatsuntime(transferPool, hbsPool, SelfFigures{});
  EXPECT_EQ(value(table, "data", "spool.files"), 2);
  EXPECT_EQ(value(table, "data", "spool.bytes"), 15);
  EXPECT_NEAR(value(table, "data", "spool.oldest.age").get<double>(), 100, 2);

  // Setting a gray cluster adds the gray file: three files and 18 bytes, and its 500-second age
  // becomes the oldest.
  cfg.transfer.gray = "/gray";
  config::Set(cfg);
  table = setStatsuntime(transferPool, hbsPool, SelfFigures{});
  EXPECT_EQ(value(table, "data", "spool.files"), 3);
  EXPECT_EQ(value(table, "data", "spool.bytes"), 18);
  EXPECT_NEAR(value(table, "data", "spool.oldest.age").get<double>(), 500, 2);

  config::Set(config::GlobalConfig{});  // no spool at all
  table = setStatsuntime(transferPool, hbsPool, SelfFigures{});
  EXPECT_EQ(value(table, "data", "spool.files"), 0);
  // With no files, the age reads 0.
  EXPECT_EQ(value(table, "data", "spool.oldest.age"), 0);
}

// Two runs of disk.sh: the current latency is the last run's 25 and the max is 40. The failed map
// counts the one run marked false, and collect.plugin.data grows by the fourth arguments, 3 plus
// 2.
TEST_F(StatsTest, PluginRunsShowInTheirMaps) {
  const int64_t before = plugins::PluginProcesNum().load();
  plugins::RecordPluginRun("disk.sh", 40, true, 3);
  plugins::RecordPluginRun("disk.sh", 25, false, 2);
  const json table = setStatsuntime(transferPool, hbsPool, SelfFigures{});
  EXPECT_EQ(value(table, "plugin", "collect.plugin.current.latency"), (json{{"disk.sh", 25}}));
  EXPECT_EQ(value(table, "plugin", "collect.plugin.max.latency"), (json{{"disk.sh", 40}}));
  EXPECT_EQ(value(table, "plugin", "collect.plugin.failed.num"), (json{{"disk.sh", 1}}));
  EXPECT_EQ(value(table, "data", "collect.plugin.data"), before + 5);
}

TEST_F(StatsTest, MeasureSelfOfThisProcess) {
  // Measures the running test process, so only ranges and formats can be checked.
  const SelfFigures self = MeasureSelf(std::chrono::system_clock::now());
  ASSERT_TRUE(self.memUsage && self.cpuPercent && self.tasks && self.startTime);
  EXPECT_GE(*self.cpuPercent, 0);
  // Two decimals at most.
  EXPECT_DOUBLE_EQ(*self.cpuPercent, std::round(*self.cpuPercent * 100) / 100);
  EXPECT_GE(*self.tasks, 1);
  // The start time is ISO 8601 to the second, with Z or a numeric offset.
  EXPECT_TRUE(std::regex_match(
      *self.startTime,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << *self.startTime;

  // A root that does not exist makes every measurement fail, leaving all four empty.
  const SelfFigures none =
      MeasureSelf(std::chrono::system_clock::now(), "/nonexistent-root-for-stats");
  EXPECT_FALSE(none.memUsage || none.cpuPercent || none.tasks || none.startTime);
}

TEST_F(StatsTest, RouteAnswersTheEncodedTable) {
  std::ostringstream report;
  Router engine(report, clock);
  // Four threads call Serve at once on one router and one handler.
  engine.Handle("GET", "/api/stats", StatsHandler(transferPool, hbsPool, clock));
  // Requests in parallel each get a whole table.
  std::vector<std::thread> callers;
  std::vector<Response> answers(4);
  for (Response& answer : answers) {
    callers.emplace_back([&engine, &answer] {
      Request request;
      request.method = "GET";
      request.path = "/api/stats";
      answer = engine.Serve(request);
    });
  }
  for (std::thread& t : callers) t.join();
  for (const Response& answer : answers) {
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, kJsonType);
    const json table = json::parse(answer.body);
    // Each body parses to a full eight-group table.
    EXPECT_EQ(table.size(), 8u);
    EXPECT_EQ(answer.body.find(' '), std::string::npos);  // compact
    EXPECT_TRUE(table["proc"].contains(StatsKey("collect.threads")));
  }
  // Nothing reported means no request reached the recovery path.
  EXPECT_EQ(report.str(), "");
}

}  // namespace
}  // namespace agent::http
