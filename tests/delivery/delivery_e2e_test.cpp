// The delivery path end to end: the real agent binary, a real ZooKeeper and the local sink on
// 127.0.0.1. The agent finds the sink through the name service; the tests stop and restart the
// sink (its instance node goes and comes back) and stop and restart the agent.
//
// These tests are slow on purpose: a failing send retries after random pauses of up to 4 and 29
// seconds, and the refill pauses up to 32 seconds after each delivered file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "testlib/process.h"
#include "testlib/sink_process.h"
#include "testlib/zk_server.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testlib::ChildProcess;
using testlib::ReadFile;
using testlib::SinkProcess;
using testlib::TempDir;
using testlib::WaitFor;
using testlib::WriteFile;
using std::chrono::seconds;

const std::string kAgent = AGENT_BINARY_DIR "/src/main/agent";
constexpr const char* kTransferNode = "/e2e/transfer";
constexpr const char* kGrayNode = "/e2e/gray";
constexpr int kCpuInterval = 2;
constexpr int kMemInterval = 3;

int64_t Now() { return std::time(nullptr); }

// The settings some tests change.
struct Tuning {
  int packageSize = 1000;
  int splittime = 1;
  int spillSeconds = 0;
};

// CPU every 2 s, memory every 3 s, every other group once an hour (so never during a test);
// one-second flushes, spool files cut every second (unless `tuning` says otherwise).
std::string AgentConfig(const std::string& zk, const std::string& gray = "", Tuning tuning = {}) {
  return fmt::format(R"({{
  "ip": "10.0.0.5",
  "zk": "{}",
  "log": {{"logdir": "log", "loglevel": "DEBUG"}},
  "heartbeat": {{"enabled": false, "ns": ""}},
  "transfer": {{"enabled": true, "ns": "{}", "gray": "{}", "interval": 3600, "timeout": 5}},
  "interval": {{"cpu": {}, "mem": {}, "load": 3600, "diskio": 3600, "net": 3600, "agent": 3600}},
  "http": {{"enabled": false, "listen_port": 0}},
  "package": {{"size": {}, "frequency": 1, "queuelen": 100000}},
  "resend": {{"enabled": true, "splittime": {}, "retentiontime": 3600, "spill_seconds": {},
             "datadir": "spool/main", "datadirgray": "spool/gray"}}
}})",
                     zk, kTransferNode, gray, kCpuInterval, kMemInterval, tuning.packageSize,
                     tuning.splittime, tuning.spillSeconds);
}

// One value as the sink logged it or as a spool record holds it.
struct Value {
  std::string metric;
  std::string tags;
  int64_t timestamp = 0;
  double value = 0;
  bool operator==(const Value&) const = default;
};

std::vector<Value> SinkValues(const json& request) {
  std::vector<Value> out;
  for (const json& v : request.value("values", json::array())) {
    out.push_back({v.value("metric", ""), v.value("tags", ""), v.value("timestamp", int64_t{0}),
                   v.value("value", 0.0)});
  }
  return out;
}

// The successful Update calls the sink answered, in the order it answered them.
std::vector<json> Updates(const SinkProcess& sink) {
  std::vector<json> out;
  for (json& r : sink.Requests("Update")) {
    if (r.value("result", "") == "ok") out.push_back(std::move(r));
  }
  return out;
}

// The complete records of a spool file (a line still being written is left out).
std::vector<Value> SpoolRecords(const std::string& path) {
  std::vector<Value> out;
  const std::string text = ReadFile(path);
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const json r = json::parse(text.substr(begin, end - begin));
    out.push_back({r.value("Metric", ""), r.value("Tags", ""), r.value("Timestamp", int64_t{0}),
                   r.value("Value", 0.0)});
  }
  return out;
}

// Spool file stamps of `dir`, ascending.
std::vector<int64_t> SpoolStamps(const std::string& dir) {
  std::vector<int64_t> stamps;
  if (!fs::is_directory(dir)) return stamps;
  for (const auto& entry : fs::directory_iterator(dir)) {
    stamps.push_back(std::stoll(entry.path().filename().string()));
  }
  std::sort(stamps.begin(), stamps.end());
  return stamps;
}

// Everything the agent's log files hold, concatenated.
std::string AgentLog(const std::string& logDir) {
  std::string all;
  if (!fs::is_directory(logDir)) return all;
  for (const auto& entry : fs::directory_iterator(logDir)) {
    if (entry.path().filename() != "fatal.log") all += ReadFile(entry.path());
  }
  return all;
}

// Values handed to the send queue per (interval, tick time), from the collection passes' lines.
std::map<std::pair<int64_t, int64_t>, int64_t> CollectedCounts(const std::string& log) {
  static const std::regex pass(R"(\[cron\]\[collect\] interval: (\d+), timestamp: (\d+), values: (\d+))");
  std::map<std::pair<int64_t, int64_t>, int64_t> counts;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), pass); it != std::sregex_iterator();
       ++it) {
    counts[{std::stoll((*it)[1]), std::stoll((*it)[2])}] += std::stoll((*it)[3]);
  }
  return counts;
}

// Distinct values (metric, tags) the sink received per (frequency, timestamp).
std::map<std::pair<int64_t, int64_t>, int64_t> DeliveredCounts(const SinkProcess& sink) {
  std::map<std::pair<int64_t, int64_t>, std::set<std::string>> seen;
  for (const json& r : Updates(sink)) {
    for (const json& v : r.value("values", json::array())) {
      seen[{v.value("frequency", int64_t{0}), v.value("timestamp", int64_t{0})}].insert(
          v.value("metric", "") + "|" + v.value("tags", ""));
    }
  }
  std::map<std::pair<int64_t, int64_t>, int64_t> counts;
  for (const auto& [key, names] : seen) counts[key] = static_cast<int64_t>(names.size());
  return counts;
}

// The (interval, tick) keys whose collected values have not all reached the sink.
std::vector<std::pair<int64_t, int64_t>> Missing(
    const std::map<std::pair<int64_t, int64_t>, int64_t>& collected, const SinkProcess& sink) {
  const auto delivered = DeliveredCounts(sink);
  std::vector<std::pair<int64_t, int64_t>> missing;
  for (const auto& [key, count] : collected) {
    if (count == 0) continue;  // a pass after the stop began: the closed queue took nothing
    auto it = delivered.find(key);
    if (it == delivered.end() || it->second < count) missing.push_back(key);
  }
  return missing;
}

// Values collected (per the collection passes' lines) that never reached the sink.
int64_t LostValues(const std::map<std::pair<int64_t, int64_t>, int64_t>& collected,
                   const SinkProcess& sink) {
  const auto delivered = DeliveredCounts(sink);
  int64_t lost = 0;
  for (const auto& [key, count] : collected) {
    auto it = delivered.find(key);
    lost += std::max<int64_t>(0, count - (it == delivered.end() ? 0 : it->second));
  }
  return lost;
}

std::string Describe(const std::vector<std::pair<int64_t, int64_t>>& keys,
                     const std::map<std::pair<int64_t, int64_t>, int64_t>& collected,
                     const SinkProcess& sink) {
  const auto delivered = DeliveredCounts(sink);
  std::string text;
  for (const auto& key : keys) {
    auto it = delivered.find(key);
    text += fmt::format(" [interval {} tick {}: collected {}, delivered {}]", key.first, key.second,
                        collected.at(key), it == delivered.end() ? 0 : it->second);
  }
  return text;
}

// The request index (from `from` on) at which each spool file's first batch arrived, newest file
// first. The refill sends a file in batches of 1000 records; each must arrive whole, in order.
std::vector<size_t> DeliveryOrder(const std::map<int64_t, std::vector<Value>>& files,
                                  const std::vector<json>& updates, size_t from) {
  constexpr size_t kRefillBatch = 1000;
  std::vector<size_t> order;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    const std::vector<Value>& records = it->second;
    size_t next = from;
    std::optional<size_t> first;
    for (size_t begin = 0; begin < records.size(); begin += kRefillBatch) {
      const std::vector<Value> chunk(
          records.begin() + begin, records.begin() + std::min(records.size(), begin + kRefillBatch));
      const auto found = std::find_if(updates.begin() + next, updates.end(),
                                      [&](const json& r) { return SinkValues(r) == chunk; });
      if (found == updates.end()) {
        ADD_FAILURE() << "file " << it->first << " (" << records.size() << " records): batch at "
                      << begin << " not delivered whole";
        return order;
      }
      next = found - updates.begin() + 1;
      if (!first) first = next - 1;
    }
    if (first) order.push_back(*first);
  }
  return order;
}

// Waits until none of `files` is left in `dir`.
bool WaitUntilGone(const std::map<int64_t, std::vector<Value>>& files, const std::string& dir,
                   std::chrono::milliseconds timeout) {
  return WaitFor(
      [&] {
        const auto left = SpoolStamps(dir);
        return std::none_of(files.begin(), files.end(), [&](const auto& f) {
          return std::find(left.begin(), left.end(), f.first) != left.end();
        });
      },
      timeout);
}

bool HasMetric(const std::vector<json>& updates, const std::string& prefix) {
  for (const json& r : updates) {
    for (const Value& v : SinkValues(r)) {
      if (v.metric.rfind(prefix, 0) == 0) return true;
    }
  }
  return false;
}

class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zk_.Start()); }

  std::vector<std::string> Register(const std::string& node) const {
    return {"--zk", zk_.ConnString(), "--register", node};
  }

  std::unique_ptr<ChildProcess> StartAgent(const std::string& config) {
    WriteFile(dir_ / "cfg.json", config);
    ++runs_;
    auto agent = std::make_unique<ChildProcess>(
        std::vector<std::string>{kAgent, "-c", dir_ / "cfg.json"}, dir_.path(),
        dir_ / fmt::format("out.{}", runs_), dir_ / fmt::format("err.{}", runs_));
    EXPECT_TRUE(WaitFor([&] { return ReadFile(dir_ / fmt::format("out.{}", runs_))
                                         .find("[main] start agent success") != std::string::npos; },
                        seconds(30)))
        << ReadFile(dir_ / fmt::format("err.{}", runs_));
    return agent;
  }

  void StopAgent(ChildProcess& agent) {
    agent.Signal(SIGTERM);
    const auto status = agent.Wait(seconds(15));
    ASSERT_TRUE(status.has_value()) << "agent did not stop";
    EXPECT_EQ(*status, 0);
    const std::string err = ReadFile(dir_ / fmt::format("err.{}", runs_));
    EXPECT_NE(err.find("[main] stopping agent ok"), std::string::npos);
    EXPECT_EQ(testlib::SanitizerReport(err), "");
  }

  std::string SpoolDir() const { return dir_ / "spool/main"; }

  testlib::ZkServer zk_;
  TempDir dir_;
  int runs_ = 0;
};

TEST_F(DeliveryTest, ValuesArriveStampedThenSpoolAndRefillNewestFirst) {
  SinkProcess sink(Register(kTransferNode));
  ASSERT_TRUE(sink.Start());
  const int64_t started = Now();
  auto agent = StartAgent(AgentConfig(zk_.ConnString()));

  // Stamping: the configured ip, the group interval, tick times of the agent's life spaced by
  // the interval.
  ASSERT_TRUE(WaitFor(
      [&] {
        auto u = Updates(sink);
        return HasMetric(u, "sys.host.memory.") && HasMetric(u, "sys.host.cpu.") && u.size() >= 4;
      },
      seconds(90)))
      << Updates(sink).size() << " updates";
  std::map<std::string, std::vector<int64_t>> ticks;  // metric|tags -> timestamps
  for (const json& r : Updates(sink)) {
    for (const json& v : r["values"]) {
      const std::string metric = v["metric"];
      const bool cpu = metric.rfind("sys.host.cpu.", 0) == 0;
      const bool mem = metric.rfind("sys.host.memory.", 0) == 0;
      ASSERT_TRUE(cpu || mem) << v.dump();
      EXPECT_EQ(v["endpoint"], "10.0.0.5");
      EXPECT_EQ(v["frequency"], cpu ? kCpuInterval : kMemInterval) << v.dump();
      EXPECT_GE(v["timestamp"].get<int64_t>(), started);
      EXPECT_LE(v["timestamp"].get<int64_t>(), Now());
      ticks[metric + "|" + v.value("tags", "")].push_back(v["timestamp"]);
    }
  }
  for (auto& [series, stamps] : ticks) {
    std::sort(stamps.begin(), stamps.end());
    const int interval = series.rfind("sys.host.cpu.", 0) == 0 ? kCpuInterval : kMemInterval;
    for (size_t i = 1; i < stamps.size(); ++i) {
      EXPECT_LE(std::abs(stamps[i] - stamps[i - 1] - interval), 1) << series;
    }
  }

  // The sink goes away: batches fail three times and land in spool files named by time.
  sink.Stop();
  const int64_t stopped = Now();
  ASSERT_TRUE(WaitFor([&] { return SpoolStamps(SpoolDir()).size() >= 2; }, seconds(150)))
      << "spool files: " << SpoolStamps(SpoolDir()).size();
  std::map<int64_t, std::vector<Value>> files;
  for (int64_t stamp : SpoolStamps(SpoolDir())) {
    EXPECT_GE(stamp, stopped);
    EXPECT_LE(stamp, Now());
    files[stamp] = SpoolRecords(SpoolDir() + "/" + std::to_string(stamp));
    EXPECT_FALSE(files[stamp].empty()) << stamp;
    for (const Value& v : files[stamp]) EXPECT_GE(v.timestamp, started);
  }

  // The sink comes back: the refill sends every file as one batch and deletes it. The file the
  // refill was retrying when the sink returned may go first; the others go newest first.
  const size_t before = Updates(sink).size();
  ASSERT_TRUE(sink.Start());
  ASSERT_TRUE(WaitUntilGone(files, SpoolDir(), seconds(240)))
      << "spool files left: " << SpoolStamps(SpoolDir()).size();
  const auto order = DeliveryOrder(files, Updates(sink), before);
  ASSERT_EQ(order.size(), files.size());
  std::vector<size_t> rest;
  std::copy_if(order.begin(), order.end(), std::back_inserter(rest),
               [&](size_t i) { return i != *std::min_element(order.begin(), order.end()); });
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end())) << "refill was not newest first";

  StopAgent(*agent);
}

TEST_F(DeliveryTest, StopWhileTheSinkIsDownLosesNothing) {
  SinkProcess sink(Register(kTransferNode));
  ASSERT_TRUE(sink.Start());
  auto agent = StartAgent(AgentConfig(zk_.ConnString()));
  ASSERT_TRUE(WaitFor([&] { return !Updates(sink).empty(); }, seconds(90)));

  // Batches fail and go to the spool; values pile up in the queue and the batch being retried;
  // then the agent is stopped and spools what it still holds.
  sink.Stop();
  ASSERT_TRUE(WaitFor([&] { return SpoolStamps(SpoolDir()).size() >= 2; }, seconds(150)));
  StopAgent(*agent);
  const auto collected = CollectedCounts(AgentLog(dir_ / "log"));
  ASSERT_FALSE(collected.empty());
  ASSERT_FALSE(Missing(collected, sink).empty()) << "nothing was pending at the stop";
  std::map<int64_t, std::vector<Value>> files;
  for (int64_t stamp : SpoolStamps(SpoolDir())) {
    files[stamp] = SpoolRecords(SpoolDir() + "/" + std::to_string(stamp));
  }

  // Sink back, agent back once every file is old enough to be refilled: the refill delivers the
  // files newest first, deletes them, and every value the first run collected has arrived.
  std::this_thread::sleep_for(seconds(3));
  const size_t before = Updates(sink).size();
  ASSERT_TRUE(sink.Start());
  agent = StartAgent(AgentConfig(zk_.ConnString()));
  ASSERT_TRUE(WaitUntilGone(files, SpoolDir(), seconds(300)))
      << "spool files left: " << SpoolStamps(SpoolDir()).size();
  const auto order = DeliveryOrder(files, Updates(sink), before);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "refill was not newest first";
  ASSERT_TRUE(WaitFor([&] { return Missing(collected, sink).empty(); }, seconds(30)))
      << Missing(collected, sink).size() << " of " << collected.size()
      << " collection passes not fully delivered:"
      << Describe(Missing(collected, sink), collected, sink);
  StopAgent(*agent);
}

// A crash during an outage: with spill_seconds the values waiting in the queue reach the spool
// every few seconds, so a SIGKILL loses at most spill_seconds of values plus the batch being
// sent (without it, every value since the outage began). The values come in bursts, one per
// collection pass; a spill period of 6 s, a multiple of both intervals, holds as many passes as
// the average rate gives, so the bound is not passed by where the kill falls between passes.
TEST_F(DeliveryTest, KillDuringAnOutageLosesAtMostTheSpillPeriodAndOneBatch) {
  const Tuning tuning{.packageSize = 10, .splittime = 20, .spillSeconds = 6};
  SinkProcess sink(Register(kTransferNode));
  ASSERT_TRUE(sink.Start());
  auto agent = StartAgent(AgentConfig(zk_.ConnString(), "", tuning));
  ASSERT_TRUE(WaitFor([&] { return !Updates(sink).empty(); }, seconds(90)));

  sink.Stop();
  const int64_t down = Now();
  std::this_thread::sleep_for(seconds(40));
  agent->Signal(SIGKILL);
  ASSERT_TRUE(agent->Wait(seconds(15)).has_value());
  const int64_t killed = Now();
  const std::string log = AgentLog(dir_ / "log");
  EXPECT_NE(log.find("[cache][spill]"), std::string::npos) << "no spill during the outage";
  const auto collected = CollectedCounts(log);
  int64_t produced = 0;  // during the outage
  for (const auto& [key, count] : collected) {
    if (key.second >= down && key.second <= killed) produced += count;
  }
  ASSERT_GT(produced, 0);
  const double perSecond = static_cast<double>(produced) / static_cast<double>(killed - down);

  // Sink back, agent back: the refill delivers the spool; what never reached it is lost.
  ASSERT_TRUE(sink.Start());
  agent = StartAgent(AgentConfig(zk_.ConnString(), "", tuning));
  ASSERT_TRUE(WaitFor([&] { return SpoolStamps(SpoolDir()).empty(); }, seconds(300)))
      << "spool files left: " << SpoolStamps(SpoolDir()).size();
  std::this_thread::sleep_for(seconds(2));
  const int64_t lost = LostValues(collected, sink);
  const double bound = tuning.spillSeconds * perSecond + tuning.packageSize;
  std::cout << "outage " << killed - down << " s, " << produced << " values produced, " << lost
            << " lost (bound " << bound << ")\n";
  EXPECT_LE(static_cast<double>(lost), bound)
      << produced << " values produced in " << killed - down << " s of outage, " << lost
      << " lost:" << Describe(Missing(collected, sink), collected, sink);
  StopAgent(*agent);
}

TEST_F(DeliveryTest, GrayClusterGetsEveryBatch) {
  SinkProcess main(Register(kTransferNode));
  SinkProcess gray(Register(kGrayNode));
  ASSERT_TRUE(main.Start());
  ASSERT_TRUE(gray.Start());
  auto agent = StartAgent(AgentConfig(zk_.ConnString(), kGrayNode));
  constexpr size_t kBatches = 4;
  ASSERT_TRUE(WaitFor([&] { return Updates(main).size() >= kBatches && Updates(gray).size() >= kBatches; },
                      seconds(90)));
  StopAgent(*agent);

  // Each batch goes to the main cluster, then the same batch to the gray one.
  const auto mainUpdates = Updates(main);
  const auto grayUpdates = Updates(gray);
  for (size_t i = 0; i < kBatches; ++i) {
    EXPECT_FALSE(SinkValues(mainUpdates[i]).empty());
    EXPECT_EQ(SinkValues(mainUpdates[i]), SinkValues(grayUpdates[i])) << "batch " << i;
  }
}

}  // namespace
}  // namespace agent
